// One user action at a time on a tab's view, and the lines its failure shows on: the status line, the error
// line of an open dialog, or the line under the configuration file row.
import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef, useState } from 'react';
import { messageOf } from '../bridge';
import { useBusyGuard } from '../busy';
import type { StatusKind } from '../components/StatusBar';
import { useLive } from '../live';

// How long a success text stays on the status line.
export const SUCCESS_MS = 3_000;

export interface Notice {
  kind: StatusKind;
  text: string;
  lasting?: boolean; // a success text that stays until closed
}

// Where a failed action shows its text.
export type Sink = 'status' | 'dialog' | 'file';

export interface GuardOptions {
  keepNotice?: boolean;
  sink?: Sink; // 'dialog': the open dialog's error line, else the status line
  postponed?: boolean; // run the task postponed meanwhile when the action ends (default); false drops it
}

export type Guard = (action: () => Promise<void>, options?: GuardOptions) => Promise<void>;

export interface ToolGuard {
  busy: boolean;
  guard: Guard;
  acting: () => boolean; // a guarded action runs
  // True when an action runs: `task` then runs as it ends (the last one given).
  whenIdle: (task: () => void) => boolean;
  notice: Notice | null;
  setNotice: Dispatch<SetStateAction<Notice | null>>;
  dialogError: string | null;
  setDialogError: (text: string | null) => void;
  fileError: string | null;
  // A dialog of the view opens or closes: while one is open, a 'dialog' failure goes to its error line.
  dialogShown: (name: string, open: boolean) => void;
}

// `startsBusy`: the view's first frame is drawn busy, for the start-up its first action runs; `first`: the
// status line of that frame.
export function useToolGuard(startsBusy = false, first: Notice | null = null): ToolGuard {
  const { busy, run, running } = useBusyGuard(startsBusy);
  const [notice, setNotice] = useState<Notice | null>(first);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const live = useLive();
  const waiting = useRef<(() => void) | null>(null);
  const dialogs = useRef(new Set<string>());

  // Clears the status line (unless told not to) and the dialog's error line, shows a failure where the
  // action belongs, and runs a task postponed meanwhile.
  const guard = useCallback<Guard>(
    async (action, options = {}) => {
      let ran = false;
      await run(async () => {
        ran = true;
        if (!options.keepNotice) setNotice(null);
        setDialogError(null);
        if (options.sink === 'file') setFileError(null);
        try {
          await action();
        } catch (failure) {
          if (!live.current) return;
          const text = messageOf(failure);
          if (options.sink === 'dialog' && dialogs.current.size > 0) setDialogError(text);
          else if (options.sink === 'file') setFileError(text);
          else setNotice({ kind: 'error', text });
        }
      });
      if (!ran) return;
      const task = waiting.current;
      if (options.postponed === false) {
        waiting.current = null;
      } else if (task && live.current) {
        waiting.current = null;
        task();
      }
    },
    [run],
  );

  const whenIdle = useCallback(
    (task: () => void) => {
      if (!running()) return false;
      waiting.current = task;
      return true;
    },
    [running],
  );

  const dialogShown = useCallback((name: string, open: boolean) => {
    if (open) dialogs.current.add(name);
    else dialogs.current.delete(name);
  }, []);

  // A success text goes after 3 seconds, unless it lasts.
  useEffect(() => {
    if (notice?.kind !== 'success' || notice.lasting) return undefined;
    const shown = notice;
    const timer = setTimeout(() => setNotice((current) => (current === shown ? null : current)), SUCCESS_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  return {
    busy,
    guard,
    acting: running,
    whenIdle,
    notice,
    setNotice,
    dialogError,
    setDialogError,
    fileError,
    dialogShown,
  };
}
