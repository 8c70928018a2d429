// The self-update's checker behind the update row: checks after 5 seconds and then every 4 hours (the
// shell's updater first, the release feed as its fallback), downloads with progress, installs and
// restarts. One checker per mounted view, so a tab change starts it afresh. An installation this user
// may not replace (a package manager's, or one in a folder only the administrator writes) is told of a
// new version and sent to the system's package manager: no download is offered that could only fail at
// its install.
import { useCallback, useEffect, useRef, useState } from 'react';
import { type DownloadProgress, downloadUpdate, invoke, messageOf } from '../bridge';
import { useLive } from '../live';
import type { UpdateInfo } from '../types';

export type UpdateState =
  | 'idle'
  | 'checking'
  | 'available'
  | 'managed'
  | 'downloading'
  | 'ready'
  | 'installing'
  | 'installed'
  | 'restarting'
  | 'error';

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 14_400_000;
export const CHECK_TIMEOUT_MS = 15_000;
export const DOWNLOAD_TIMEOUT_MS = 120_000;

export const RESTART_FAILED = '重启失败，点击重试';
export const INSTALL_FAILED = '安装失败，点击重试';
export const DOWNLOAD_FAILED = '下载或校验失败，点击重试';
export const PACKAGE_MANAGER = '请通过软件包管理器更新';
export const RETRY = '点击重试';

// Runs a user action under the view's busy guard, keeping the view's status line.
export type BusyGuard = (action: () => Promise<void>) => Promise<void>;

export interface UpdateChecker {
  state: UpdateState;
  failure: string | null;
  percent: number | null; // while downloading, once the total is known
  currentVersion: string | null;
  newVersion: string | null;
  available: boolean; // a new version is known
  click: () => void;
}

function release(update: UpdateInfo | null) {
  if (update) invoke('plugin:resources|close', { rid: update.rid }).catch(() => undefined);
}

// Whether this user may put the update in place of the running application (an answer without the
// key comes from a native side that leaves it to the install).
function installable(update: UpdateInfo): boolean {
  return update.installable !== false;
}

// A failed installation reads as the native side's reason, followed by the way to try again.
function installFailure(error: unknown): string {
  const reason = messageOf(error, '');
  return reason ? `${reason}${RETRY}` : INSTALL_FAILED;
}

export function useUpdateChecker(busy: boolean, guard: BusyGuard): UpdateChecker {
  const [state, setStateValue] = useState<UpdateState>('idle');
  const [failure, setFailure] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [currentVersion, setCurrentVersion] = useState<string | null>(null);
  const [newVersion, setNewVersion] = useState<string | null>(null);

  const live = useLive();
  const stateRef = useRef<UpdateState>('idle');
  const held = useRef<UpdateInfo | null>(null);
  const fallback = useRef<UpdateInfo | null>(null);
  const checking = useRef(false);
  const installed = useRef(false);

  const setState = useCallback((next: UpdateState, text: string | null = null) => {
    if (!live.current) return;
    stateRef.current = next;
    setStateValue(next);
    setFailure(text);
  }, []);

  // The update found and held for a download, or null: none found, or one this installation takes from
  // its package manager (the row tells of it and holds nothing, so later checks still run).
  const check = useCallback(async (): Promise<UpdateInfo | null> => {
    if (checking.current || held.current || installed.current) return null;
    checking.current = true;
    // A check that fails or finds nothing leaves a package manager's offer told of.
    const none: UpdateState = stateRef.current === 'managed' ? 'managed' : 'idle';
    setState('checking');
    try {
      let found: UpdateInfo | null;
      try {
        found = await invoke<UpdateInfo | null>('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS });
      } catch {
        found = await invoke<UpdateInfo | null>('check_github_update', {});
        fallback.current = found;
      }
      if (!live.current) {
        release(found);
        return null;
      }
      if (!found) {
        setState(none);
        return null;
      }
      setNewVersion(found.version);
      if (!installable(found)) {
        release(found);
        if (fallback.current === found) fallback.current = null;
        setState('managed');
        return null;
      }
      held.current = found;
      setState('available');
      return found;
    } catch {
      setState(none);
      return null;
    } finally {
      checking.current = false;
    }
  }, [setState]);

  useEffect(() => {
    invoke<string>('plugin:app|version').then(
      (version) => live.current && setCurrentVersion(typeof version === 'string' && version ? version : null),
      () => undefined,
    );
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void check();
      every = setInterval(() => void check(), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      clearTimeout(first);
      if (every !== undefined) clearInterval(every);
      release(held.current);
      held.current = null;
    };
  }, [check]);

  const download = useCallback(async (update: UpdateInfo) => {
    let total = 0;
    let received = 0;
    setPercent(null);
    await downloadUpdate(update.rid, DOWNLOAD_TIMEOUT_MS, (progress: DownloadProgress) => {
      if (progress.event === 'started') total = progress.contentLength ?? 0;
      else if (progress.event === 'progress') received += progress.chunkLength;
      if (total > 0 && live.current) setPercent(Math.min(100, Math.round((received * 100) / total)));
    });
  }, []);

  const run = useCallback(async () => {
    let downloaded = stateRef.current === 'ready';
    let done = false;
    try {
      if (stateRef.current === 'installed') {
        setState('restarting');
        await invoke('plugin:process|restart');
        return;
      }
      let update = held.current ?? (await check());
      if (!update) return;
      if (stateRef.current !== 'ready') {
        setState('downloading');
        try {
          await download(update);
        } catch (failed) {
          if (update === fallback.current) throw failed;
          const offered = await invoke<UpdateInfo | null>('check_github_update', { expectedVersion: update.version });
          if (!offered || !installable(offered)) {
            release(offered);
            throw failed;
          }
          release(update);
          held.current = offered;
          fallback.current = offered;
          update = offered;
          if (live.current) setNewVersion(offered.version);
          await download(update);
        }
        downloaded = true;
      }
      setState('installing');
      await invoke('plugin:updater|install', { rid: update.rid });
      done = true;
      installed.current = true;
      release(update);
      held.current = null;
      setState('restarting');
      await invoke('plugin:process|restart');
    } catch (failed) {
      if (done || stateRef.current === 'restarting') {
        setState('installed', RESTART_FAILED);
      } else if (downloaded) {
        setState('ready', installFailure(failed));
      } else {
        setState('error', DOWNLOAD_FAILED);
        release(held.current);
        held.current = null;
      }
    }
  }, [check, download, setState]);

  const click = useCallback(() => {
    void (async () => {
      if (checking.current || busy) return;
      if (!held.current && stateRef.current !== 'installed') {
        const found = await check();
        if (!found) return;
      }
      await guard(run);
    })();
  }, [busy, check, guard, run]);

  return {
    state,
    failure,
    percent: state === 'downloading' ? percent : null,
    currentVersion,
    newVersion,
    available: newVersion !== null,
    click,
  };
}
