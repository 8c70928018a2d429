// The TemplateStatus of the ChatGPT and Claude Code tab and the version choice around it: the version
// dialog, its matches (a newer one voids the answers of older ones), the answers it holds back while open,
// and "更新配置模板".
import { useEffect, useRef, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { Selection, TemplateStatus } from '../types';
import type { Guard } from './useToolGuard';

export const MATCH_DELAY_MS = 400;
const MATCH_FAILED = '版本匹配失败，请重试。';

export interface VersionMatch {
  status: TemplateStatus | null; // the one in effect
  effective: TemplateStatus | null; // the newest: an answer held back by the dialog, else `status`
  open: boolean; // the version dialog
  pending: boolean; // a match has not succeeded yet
  error: string | null; // of the last match
  isOpen: () => boolean; // the dialog, as it is now
  accept: (next: TemplateStatus) => void; // takes effect at once, or when the dialog closes
  recheck: () => Promise<void>; // the TemplateStatus asked again and accepted; a failure is the caller's
  openDialog: () => void;
  close: () => void;
  match: (selection: Selection, immediate: boolean) => void;
  updateTemplate: () => Promise<void>;
}

export function useVersionMatch(client: ToolClient, guard: Guard, initial: TemplateStatus | null): VersionMatch {
  const [status, setStatus] = useState<TemplateStatus | null>(initial);
  const [held, setHeld] = useState<TemplateStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();
  const openRef = useRef(false);
  const heldRef = useRef<TemplateStatus | null>(null);
  const seq = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => () => clearTimeout(timer.current), []);

  const accept = (next: TemplateStatus) => {
    if (openRef.current) {
      heldRef.current = next;
      setHeld(next);
    } else {
      setStatus(next);
    }
  };

  const match = (selection: Selection, immediate: boolean) => {
    clearTimeout(timer.current);
    const mine = ++seq.current;
    setPending(true);
    setError(null);
    const send = () => {
      client.check(selection, true).then(
        (checked) => {
          if (!live.current || mine !== seq.current) return;
          setPending(false);
          accept(checked);
        },
        (failure) => {
          if (!live.current || mine !== seq.current) return;
          setError(messageOf(failure, MATCH_FAILED));
        },
      );
    };
    if (immediate) send();
    else timer.current = setTimeout(send, MATCH_DELAY_MS);
  };

  return {
    status,
    effective: held ?? status,
    open,
    pending,
    error,
    isOpen: () => openRef.current,
    accept,
    recheck: async () => {
      const checked = await client.check(null, false);
      if (live.current) accept(checked);
    },
    openDialog: () => {
      openRef.current = true;
      setOpen(true);
    },
    close: () => {
      openRef.current = false;
      setOpen(false);
      const waiting = heldRef.current;
      heldRef.current = null;
      setHeld(null);
      if (waiting) setStatus(waiting);
    },
    match,
    updateTemplate: () =>
      guard(async () => {
        const next = await client.updateTemplate();
        if (live.current) accept(next);
      }),
  };
}
