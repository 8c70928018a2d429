// The backup history of the ChatGPT and Claude Code tabs: the list, the preview dialog of one backup, and
// its restore and delete (the native side asks the user first; a declined one changes nothing).
import { useState } from 'react';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ApplyResult, BackupEntry } from '../types';
import type { BackupPreview } from './BackupHistory';
import { isCanceled } from './toolForm';
import type { ToolForm } from './useToolForm';
import type { ToolGuard } from './useToolGuard';

export interface BackupHistory {
  backups: BackupEntry[];
  preview: BackupPreview | null; // the dialog's backup
  open: () => Promise<void>; // loads the list, then `onOpened`
  refresh: () => Promise<void>;
  view: (id: string) => Promise<void>;
  restore: (id: string, fromDialog: boolean) => Promise<void>;
  remove: (id: string) => Promise<void>;
  closePreview: () => void;
}

export function useBackupHistory(
  client: ToolClient,
  { guard, setNotice, dialogShown }: Pick<ToolGuard, 'guard' | 'setNotice' | 'dialogShown'>,
  form: Pick<ToolForm, 'reopen'>,
  onOpened: () => void,
): BackupHistory {
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [preview, setPreviewState] = useState<BackupPreview | null>(null);
  const live = useLive();

  const setPreview = (next: BackupPreview | null) => {
    dialogShown('backup', next !== null);
    setPreviewState(next);
  };
  const load = async () => {
    const list = await client.backups();
    if (live.current) setBackups(Array.isArray(list) ? list : []);
  };

  return {
    backups,
    preview,
    open: () =>
      guard(async () => {
        await load();
        if (live.current) onOpened();
      }),
    refresh: () => guard(load),
    view: (id) =>
      guard(async () => {
        const shown = (await client.backupPreview(id)) as BackupPreview;
        if (live.current) setPreview(shown);
      }),
    restore: (id, fromDialog) =>
      guard(
        async () => {
          const answer = await client.restore(id);
          if (isCanceled(answer) || !live.current) return;
          if (fromDialog) setPreview(null);
          await load();
          const next = await client.inspect();
          if (!live.current) return;
          form.reopen(next);
          const warning = (answer as ApplyResult).warning;
          if (warning) setNotice({ kind: 'error', text: warning });
        },
        { sink: fromDialog ? 'dialog' : 'status' },
      ),
    remove: (id) =>
      guard(
        async () => {
          const answer = await client.deleteBackup(id);
          if (isCanceled(answer) || !live.current) return;
          setPreview(null);
          await load();
        },
        { sink: 'dialog' },
      ),
    closePreview: () => setPreview(null),
  };
}
