// The start of the ChatGPT and Claude Code tab: the link event, the Inspection, the window, the
// TemplateStatus, then a link check. The page's first view is drawn with the Inspection the page's start
// asked for, and asks for the window as soon as that first frame is laid out.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { INCOMING_CHANGED, listen, messageOf, showWindow } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { FirstInspection } from '../startup';
import { markPlatform } from '../theme';
import type { ToolForm } from './useToolForm';
import type { ToolGuard } from './useToolGuard';
import type { VersionMatch } from './useVersionMatch';

// True until the start-up's link check has ended: the tabs stay enabled through the start-up.
export function useToolStart(
  client: ToolClient,
  first: FirstInspection | undefined,
  { guard, setNotice }: Pick<ToolGuard, 'guard' | 'setNotice'>,
  form: Pick<ToolForm, 'given' | 'load'>,
  versions: Pick<VersionMatch, 'recheck'>,
  linkCheck: () => Promise<void>,
): boolean {
  const [starting, setStarting] = useState(true);
  const live = useLive();
  const shown = useRef<Promise<void> | null>(null);

  // The window comes onto the screen while the first frame is painted.
  useLayoutEffect(() => {
    if (!first) return;
    if (typeof form.given?.platform === 'string') markPlatform(form.given.platform);
    void document.documentElement.getBoundingClientRect();
    shown.current = showWindow();
  }, []);

  useEffect(() => {
    const stop = listen(INCOMING_CHANGED, () => void linkCheck());
    void (async () => {
      await guard(
        async () => {
          if (!first) {
            try {
              const next = await client.inspect();
              if (live.current) form.load(next, false);
            } catch (failure) {
              if (live.current) setNotice({ kind: 'error', text: messageOf(failure) });
            }
          }
          await (shown.current ?? showWindow());
          try {
            await versions.recheck();
          } catch (failure) {
            if (live.current) setNotice({ kind: 'error', text: messageOf(failure) });
          }
        },
        // The first view's failed Inspection is already on its status line; the link check below stands
        // for any postponed meanwhile.
        { postponed: false, keepNotice: first !== undefined },
      );
      // The start-up's link check is still start-up, not a user action: the tabs stay enabled through it.
      if (live.current) {
        void linkCheck().then(() => {
          if (live.current) setStarting(false);
        });
      }
      await showWindow();
    })();
    return stop;
    // Once per view: App creates a view per tab visit.
  }, []);

  return starting;
}
