// One user action at a time per view: while one runs, another is ignored and the view counts as busy.
import { useCallback, useRef, useState } from 'react';

export function useBusyGuard() {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, run };
}
