// One user action at a time per view: while one runs, another is ignored and the view counts as busy.
// `running()` tells whether one runs now, for code outside the render.
import { useCallback, useRef, useState } from 'react';

// `startsBusy`: the view's first frame is drawn busy, for an action its start runs at once.
export function useBusyGuard(startsBusy = false) {
  const [busy, setBusy] = useState(startsBusy);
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
  const isRunning = useCallback(() => running.current, []);
  return { busy, run, running: isRunning };
}
