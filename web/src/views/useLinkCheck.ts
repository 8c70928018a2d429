// The check for a pending configuration link, the same on every tab: while an action runs it waits for
// the action to end; otherwise, once the tab is ready for it and the link is its own, the link is applied
// in the busy guard.
import { useCallback, useRef } from 'react';
import { useLive } from '../live';
import type { GuardOptions, ToolGuard } from './useToolGuard';

export interface LinkCheckRules {
  // Whether the tab can take a link now (the Claude Desktop tab: its status loaded and the app
  // installed); when not, the tab checks again once it can.
  ready?: () => boolean;
  // Whether the pending link is this tab's (asked outside the guard); by default it is.
  mine?: () => Promise<boolean>;
  options?: GuardOptions; // how the guard runs `apply`
}

export function useLinkCheck(
  { guard, whenIdle }: Pick<ToolGuard, 'guard' | 'whenIdle'>,
  apply: () => Promise<void>,
  rules: LinkCheckRules = {},
): () => Promise<void> {
  const live = useLive();
  const latest = useRef({ apply, rules });
  latest.current = { apply, rules };
  const check = useRef<() => Promise<void>>(async () => undefined);
  check.current = async () => {
    const postpone = () => whenIdle(() => void check.current());
    if (postpone()) return;
    const { ready, mine, options } = latest.current.rules;
    if (ready && !ready()) return;
    if (mine) {
      let own = false;
      try {
        own = await mine();
      } catch {
        return;
      }
      // An action may have started meanwhile: the link waits for it.
      if (!own || !live.current || postpone()) return;
    }
    await guard(() => latest.current.apply(), options);
  };
  return useCallback(() => check.current(), []);
}
