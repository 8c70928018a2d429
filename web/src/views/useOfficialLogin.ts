// The official ChatGPT account on the ChatGPT tab: the provider segment (its "官方" asks for a ChatGPT
// login first), the dialog "切换到官方" with its login and its re-check on every window focus, and the
// checkbox "保留官方登录" with its dialog.
import { useEffect, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ModelChannel, OfficialLoginStatus } from '../types';
import type { QuickSwitches } from './useQuickSwitches';
import type { ToolForm } from './useToolForm';
import type { ToolGuard } from './useToolGuard';

const NOT_LOGGED_IN = '当前配置目录仍未检测到 ChatGPT 登录，请重试。';

export interface OfficialLogin {
  status: OfficialLoginStatus | null; // held while the dialog "切换到官方" is open
  loggingIn: boolean;
  keepDialog: boolean; // the dialog "开启保留官方登录"
  chooseChannel: (channel: ModelChannel) => Promise<void>;
  login: () => Promise<void>;
  cancelLogin: () => void;
  close: () => void;
  keepChange: (checked: boolean) => void;
  enableKeep: () => void;
  closeKeep: () => void;
}

export function useOfficialLogin(
  client: ToolClient,
  { guard, setDialogError, dialogShown }: Pick<ToolGuard, 'guard' | 'setDialogError' | 'dialogShown'>,
  form: Pick<ToolForm, 'patch'>,
  switchChannel: QuickSwitches['switchChannel'],
): OfficialLogin {
  const [status, setStatusState] = useState<OfficialLoginStatus | null>(null);
  const [loggingIn, setLoggingIn] = useState(false);
  const [keepDialog, setKeepDialog] = useState(false);
  const live = useLive();

  const setStatus = (next: OfficialLoginStatus | null) => {
    dialogShown('login', next !== null);
    setStatusState(next);
  };

  // The dialog's re-check, after a login and on every window focus.
  const recheck = async (afterLogin: boolean) => {
    const official = await client.officialLoginStatus();
    if (!live.current) return;
    if (official.status === 'chatgpt') {
      await switchChannel('official');
      if (live.current) setStatus(null);
      return;
    }
    setStatus(official);
    if (afterLogin) setDialogError(NOT_LOGGED_IN);
  };

  const open = status !== null;
  useEffect(() => {
    if (!open) return undefined;
    const focused = () => void guard(() => recheck(false), { sink: 'dialog', keepNotice: true });
    window.addEventListener('focus', focused);
    return () => window.removeEventListener('focus', focused);
  }, [open]);

  return {
    status,
    loggingIn,
    keepDialog,
    chooseChannel: (channel) =>
      guard(async () => {
        if (channel === 'official') {
          const official = await client.officialLoginStatus();
          if (!live.current) return;
          if (official.status !== 'chatgpt') {
            setStatus(official);
            return;
          }
        }
        await switchChannel(channel);
      }),
    login: () =>
      guard(
        async () => {
          setLoggingIn(true);
          let done: boolean;
          try {
            done = await client.loginOfficial();
          } finally {
            if (live.current) setLoggingIn(false);
          }
          if (!live.current) return;
          if (!done) {
            setStatus(null);
            return;
          }
          await recheck(true);
        },
        { sink: 'dialog' },
      ),
    cancelLogin: () => {
      client.cancelOfficialLogin().catch((failure) => {
        if (live.current) setDialogError(messageOf(failure));
      });
    },
    close: () => setStatus(null),
    // Unchecking is immediate; checking asks whether an official account exists.
    keepChange: (checked) => {
      if (!checked) {
        form.patch({ keepOfficialLogin: false });
        return;
      }
      void guard(async () => {
        const has = await client.hasOfficialLogin();
        if (!live.current) return;
        if (has) form.patch({ keepOfficialLogin: true });
        else setKeepDialog(true);
      });
    },
    enableKeep: () => {
      form.patch({ keepOfficialLogin: true });
      setKeepDialog(false);
    },
    closeKeep: () => setKeepDialog(false),
  };
}
