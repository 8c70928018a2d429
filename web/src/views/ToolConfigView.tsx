// The ChatGPT and Claude Code tab: loads the tool's configuration, keeps the form and its live preview,
// applies it with "一键配置" (and configuration links for its tool), and offers the quick switches, the
// version choice, the official login, the installers and the backup history.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { INCOMING_CHANGED, listen, messageOf, showWindow } from '../bridge';
import { useBusyGuard } from '../busy';
import type { ToolClient } from '../client';
import type { Frame } from '../frame';
import type { FirstInspection } from '../startup';
import { markPlatform } from '../theme';
import type { ApplyResult, BackupEntry, ClientTool, Inspection, ModelChannel, OfficialLoginStatus, Selection, Speed, TemplateStatus } from '../types';
import { DragRow, Header } from '../components/Header';
import { InstallerErrorBar } from '../components/InstallerErrorBar';
import { QuotaPanel } from '../components/QuotaPanel';
import { StatusBar, type StatusKind } from '../components/StatusBar';
import { useUpdateChecker } from '../components/UpdateChecker';
import { BackupHistoryPage, BackupPreviewDialog, type BackupPreview } from './BackupHistory';
import { InstallCard, SuccessCard } from './Cards';
import { ConfigCard } from './ConfigCard';
import { type PreviewAnswer, useInstallerWatch, useLivePreview, useModelList } from './toolHooks';
import { KeepLoginDialog, OfficialDialog } from './OfficialDialogs';
import { VersionChoiceDialog } from './VersionChoiceDialog';
import {
  DEFAULT_ADDRESS,
  DEFAULT_MODEL,
  type FormValues,
  KEY_FIELD_MESSAGES,
  NO_MAPPING,
  type StoredKey,
  canConfigure,
  formFromInspection,
  hasKind,
  isCanceled,
  keyToSend,
  mappingArgument,
  successText,
  versionProblem,
} from './toolForm';
import './toolConfig.css';

export interface ToolConfigViewProps {
  tool: ClientTool;
  client: ToolClient;
  frame: Frame;
  // The page's first view: its Inspection, already asked for. The view is drawn with it at once, busy with
  // the rest of its start-up, and asks for the window as soon as that first frame is committed.
  first?: FirstInspection;
}

// What App keeps of this tab between visits.
export interface SavedForm {
  values: FormValues;
  more: boolean;
  inspection: Inspection | null;
  status: TemplateStatus | null;
  preview: { text: string | null; error: string | null };
  // The stored key with its address, and what "刷新" was pressed for: a restored form sends the stored key
  // nowhere its own form would not have.
  storedKey: StoredKey | null;
  refreshedFor: string | null;
}

type Page = 'config' | 'success' | 'history';
interface Notice {
  kind: StatusKind;
  text: string;
}
// Where a failed action shows its text.
type Sink = 'status' | 'dialog' | 'file';
interface GuardOptions {
  keepNotice?: boolean;
  sink?: Sink;
  postponed?: boolean; // run a postponed link check when the action ends (default true)
}

export const DESKTOP_HINT_KEY = 'velkaris.desktop-install-hint-dismissed';
const SWITCHED = '切换成功，新对话生效';
const NEEDS_API_CONFIG = '请先完成 API 密钥配置。';
const MATCH_FAILED = '版本匹配失败，请重试。';
const NOT_LOGGED_IN = '当前配置目录仍未检测到 ChatGPT 登录，请重试。';
export const MATCH_DELAY_MS = 400;
export const SUCCESS_MS = 3_000;

function defaultValues(tool: ClientTool): FormValues {
  return {
    apiKey: '',
    baseUrl: DEFAULT_ADDRESS[tool],
    model: DEFAULT_MODEL[tool],
    speed: 'standard',
    mapping: { ...NO_MAPPING },
    keepOfficialLogin: false,
    channel: null,
  };
}

function readHintDismissed(): boolean {
  try {
    return localStorage.getItem(DESKTOP_HINT_KEY) === 'true';
  } catch {
    return false;
  }
}

export function ToolConfigView({ tool, client, frame, first }: ToolConfigViewProps) {
  const codex = tool === 'codex';
  const [saved] = useState(() => frame.forms.get<SavedForm>(tool));
  const [given] = useState(() => (first && 'inspection' in first ? first.inspection : null));
  const [loaded] = useState(() => (given && !saved ? formFromInspection(tool, given, false) : null));
  const [values, setValues] = useState<FormValues>(() => saved?.values ?? loaded?.values ?? defaultValues(tool));
  const [more, setMore] = useState(saved?.more ?? false);
  const [inspection, setInspection] = useState<Inspection | null>(saved?.inspection ?? given);
  const [status, setStatus] = useState<TemplateStatus | null>(saved?.status ?? null);
  const [held, setHeld] = useState<TemplateStatus | null>(null); // answers held back by the version dialog
  const [initialPreview] = useState<PreviewAnswer>(() => ({
    text: saved?.preview.text ?? null,
    error: saved?.preview.error ?? null,
    loading: false,
    answered: saved !== undefined,
  }));
  const [storedKey, setStoredKey] = useState<StoredKey | null>(saved?.storedKey ?? loaded?.storedKey ?? null);
  const [showKey, setShowKey] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(() =>
    first && 'failure' in first ? { kind: 'error', text: messageOf(first.failure) } : null,
  );
  const [page, setPage] = useState<Page>('config');
  const [starting, setStarting] = useState(true);
  const [configuring, setConfiguring] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [installerError, setInstallerError] = useState<string | null>(null);
  const [versionOpen, setVersionOpen] = useState(false);
  const [matchPending, setMatchPending] = useState(false);
  const [matchError, setMatchError] = useState<string | null>(null);
  const [login, setLoginState] = useState<OfficialLoginStatus | null>(null);
  const [loggingIn, setLoggingIn] = useState(false);
  const [keepDialog, setKeepDialog] = useState(false);
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [backupPreview, setBackupPreviewState] = useState<BackupPreview | null>(null);
  const [hintDismissed, setHintDismissed] = useState(readHintDismissed);
  const [claudeHintClosed, setClaudeHintClosed] = useState(false);

  const live = useRef(true);
  const active = useRef(false); // a guarded action runs
  const linkPending = useRef(false);
  const versionOpenRef = useRef(false);
  const heldRef = useRef<TemplateStatus | null>(null);
  const dialogRef = useRef({ login: false, backup: false });
  const matchSeq = useRef(0);
  const matchTimer = useRef<ReturnType<typeof setTimeout>>();
  const installerRunning = useRef(false);
  const latest = useRef({ values, more, inspection, status, preview: initialPreview, storedKey, refreshedFor: saved?.refreshedFor ?? null });

  const { busy, run } = useBusyGuard(first !== undefined);
  const shown = useRef<Promise<void> | null>(null);

  const setLogin = (next: OfficialLoginStatus | null) => {
    dialogRef.current.login = next !== null;
    setLoginState(next);
  };
  const setBackupPreview = (next: BackupPreview | null) => {
    dialogRef.current.backup = next !== null;
    setBackupPreviewState(next);
  };
  const patch = (next: Partial<FormValues>) => setValues((current) => ({ ...current, ...next }));
  const linkCheckRef = useRef<() => Promise<void>>(async () => undefined);

  // One user action at a time: clears the status line (unless told not to) and the dialog's error line,
  // shows a failure where the action belongs, and runs a link check postponed meanwhile.
  const guard = useCallback(
    async (action: () => Promise<void>, options: GuardOptions = {}) => {
      let ran = false;
      await run(async () => {
        ran = true;
        active.current = true;
        if (!options.keepNotice) setNotice(null);
        setDialogError(null);
        if (options.sink === 'file') setFileError(null);
        try {
          await action();
        } catch (failure) {
          if (!live.current) return;
          const text = messageOf(failure);
          const dialogOpen = dialogRef.current.login || dialogRef.current.backup;
          if (options.sink === 'dialog' && dialogOpen) setDialogError(text);
          else if (options.sink === 'file') setFileError(text);
          else setNotice({ kind: 'error', text });
        } finally {
          active.current = false;
        }
      });
      if (ran && options.postponed !== false && linkPending.current && live.current) {
        linkPending.current = false;
        void linkCheckRef.current();
      }
    },
    [run],
  );
  const updateGuard = useCallback((action: () => Promise<void>) => guard(action, { keepNotice: true }), [guard]);
  const update = useUpdateChecker(busy, updateGuard);

  // A TemplateStatus takes effect at once, or when the version dialog closes.
  const acceptStatus = (next: TemplateStatus) => {
    if (versionOpenRef.current) {
      heldRef.current = next;
      setHeld(next);
    } else {
      setStatus(next);
    }
  };
  const openVersions = () => {
    versionOpenRef.current = true;
    setVersionOpen(true);
  };
  const closeVersions = () => {
    versionOpenRef.current = false;
    setVersionOpen(false);
    const waiting = heldRef.current;
    heldRef.current = null;
    setHeld(null);
    if (waiting) setStatus(waiting);
  };

  // An Inspection into the form; the tab's saved form state wins once.
  const loadInspection = (next: Inspection, configured: boolean) => {
    const { values: loaded, storedKey: key } = formFromInspection(tool, next, configured);
    const earlier = frame.forms.take<SavedForm>(tool);
    if (earlier) {
      const sameFile = earlier.inspection?.file === next.file;
      setValues({ ...earlier.values, channel: sameFile ? earlier.values.channel : null });
      setMore(earlier.more);
    } else {
      setValues(loaded);
    }
    setStoredKey(key);
    setInspection(next);
    if (typeof next.platform === 'string') markPlatform(next.platform);
  };

  const reloadInspection = async () => {
    const next = await client.inspect();
    if (live.current) setInspection(next);
  };

  const afterConfigure = async (result: ApplyResult | null) => {
    patch({ apiKey: '' });
    setShowKey(false);
    setPage('success');
    closeVersions();
    setBackupPreview(null);
    const next = await client.inspect();
    if (!live.current) return;
    loadInspection(next, true);
    const checked = await client.check(null, false);
    if (!live.current) return;
    acceptStatus(checked);
    if (result?.warning) setNotice({ kind: 'error', text: result.warning });
  };

  // A pending configuration link for this tab, applied unless the view is busy (then after the action).
  const linkCheck = async () => {
    if (active.current) {
      linkPending.current = true;
      return;
    }
    await guard(
      async () => {
        const result = await client.incoming(latest.current.values.keepOfficialLogin);
        if (result === null || result === undefined || !live.current) return;
        setNotice(null);
        await afterConfigure(result);
      },
      { keepNotice: true },
    );
  };
  linkCheckRef.current = linkCheck;

  // The page's first view asks for the window with its first frame, once that frame is laid out: the
  // window then comes onto the screen while the frame is painted.
  useLayoutEffect(() => {
    if (!first) return;
    if (typeof given?.platform === 'string') markPlatform(given.platform);
    void document.documentElement.getBoundingClientRect();
    shown.current = showWindow();
  }, []);

  // Start: the link event, the Inspection, the window, the TemplateStatus, then a link check.
  useEffect(() => {
    live.current = true;
    const stop = listen(INCOMING_CHANGED, () => void linkCheckRef.current());
    void (async () => {
      await guard(
        async () => {
          if (!first) {
            try {
              const next = await client.inspect();
              if (live.current) loadInspection(next, false);
            } catch (failure) {
              if (live.current) setNotice({ kind: 'error', text: messageOf(failure) });
            }
          }
          await (shown.current ?? showWindow());
          try {
            const checked = await client.check(null, false);
            if (live.current) acceptStatus(checked);
          } catch (failure) {
            if (live.current) setNotice({ kind: 'error', text: messageOf(failure) });
          }
        },
        // The first view's failed Inspection is already on its status line.
        { postponed: false, keepNotice: first !== undefined },
      );
      // The start-up's link check is still start-up, not a user action: the tabs stay enabled through it.
      if (live.current) {
        linkPending.current = false;
        void linkCheckRef.current().then(() => {
          if (live.current) setStarting(false);
        });
      }
      await showWindow();
    })();
    return () => {
      live.current = false;
      stop();
      clearTimeout(matchTimer.current);
      const last = latest.current;
      frame.forms.set<SavedForm>(tool, {
        values: last.values,
        more: last.more,
        inspection: last.inspection,
        status: last.status,
        preview: { text: last.preview.text, error: last.preview.error },
        storedKey: last.storedKey,
        refreshedFor: last.refreshedFor,
      });
    };
    // Once per view: App creates a view per tab visit.
  }, []);

  const preview = useLivePreview(client, tool, values, inspection, status?.template?.digest, initialPreview);
  const modelList = useModelList(client, tool, more, values, storedKey, status, inspection, saved?.refreshedFor ?? null);
  const startWatch = useInstallerWatch(client, status, () => !active.current && !versionOpenRef.current, acceptStatus);
  latest.current = { values, more, inspection, status: held ?? status, preview, storedKey, refreshedFor: modelList.refreshedFor };

  // A success text goes after 3 seconds.
  useEffect(() => {
    if (notice?.kind !== 'success') return undefined;
    const shown = notice;
    const timer = setTimeout(() => setNotice((current) => (current === shown ? null : current)), SUCCESS_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  // The version match of the version dialog; a newer match voids the answers of older ones.
  const startMatch = (selection: Selection, immediate: boolean) => {
    clearTimeout(matchTimer.current);
    const seq = ++matchSeq.current;
    setMatchPending(true);
    setMatchError(null);
    const send = () => {
      client.check(selection, true).then(
        (checked) => {
          if (!live.current || seq !== matchSeq.current) return;
          setMatchPending(false);
          acceptStatus(checked);
        },
        (failure) => {
          if (!live.current || seq !== matchSeq.current) return;
          setMatchError(messageOf(failure, MATCH_FAILED));
        },
      );
    };
    if (immediate) send();
    else matchTimer.current = setTimeout(send, MATCH_DELAY_MS);
  };

  // Installers run outside the busy guard, one at a time.
  const openInstaller = (open: () => Promise<unknown>, watch: boolean) => {
    if (installerRunning.current) return;
    installerRunning.current = true;
    setInstallerError(null);
    if (watch) startWatch();
    open()
      .then(
        () => undefined,
        (failure) => {
          if (live.current) setInstallerError(messageOf(failure));
        },
      )
      .finally(() => {
        installerRunning.current = false;
      });
  };
  const openChatgptInstaller = () =>
    openInstaller(() => client.openChatgptInstaller(false), (latest.current.status?.installations.length ?? 0) === 0);
  const openClaudeInstaller = () => openInstaller(() => client.openClaudeInstaller(), false);

  // Quick switches (ChatGPT).
  const switched = () => setNotice({ kind: 'success', text: SWITCHED });
  const chooseSpeed = (speed: Speed) =>
    guard(async () => {
      await client.switchSpeed(speed);
      await reloadInspection();
      if (!live.current) return;
      patch({ speed });
      switched();
    });
  const chooseTransport = (supportsWebsockets: boolean) =>
    guard(async () => {
      await client.switchTransport(supportsWebsockets);
      await reloadInspection();
      if (live.current) switched();
    });
  // The channel switch itself; false when it did not happen.
  const switchChannel = async (channel: ModelChannel): Promise<boolean> => {
    try {
      await client.switchChannel(channel);
    } catch (failure) {
      if (failure !== NEEDS_API_CONFIG) throw failure;
      if (!live.current) return false;
      const typed = latest.current.values.apiKey.trim() !== '';
      setNotice(typed ? { kind: 'info', text: '请点击一键配置' } : { kind: 'error', text: '请输入 API 密钥。' });
      return false;
    }
    if (!live.current) return false;
    patch({ channel });
    await reloadInspection();
    if (live.current) switched();
    return true;
  };
  const chooseChannel = (channel: ModelChannel) =>
    guard(async () => {
      if (channel === 'official') {
        const official = await client.officialLoginStatus();
        if (!live.current) return;
        if (official.status !== 'chatgpt') {
          setLogin(official);
          return;
        }
      }
      await switchChannel(channel);
    });

  // The official dialog: its re-check after a login and on every window focus.
  const recheck = async (afterLogin: boolean) => {
    const official = await client.officialLoginStatus();
    if (!live.current) return;
    if (official.status === 'chatgpt') {
      await switchChannel('official');
      if (live.current) setLogin(null);
      return;
    }
    setLogin(official);
    if (afterLogin) setDialogError(NOT_LOGGED_IN);
  };
  const loginOfficial = () =>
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
          setLogin(null);
          return;
        }
        await recheck(true);
      },
      { sink: 'dialog' },
    );
  const cancelLogin = () => {
    client.cancelOfficialLogin().catch((failure) => {
      if (live.current) setDialogError(messageOf(failure));
    });
  };
  const loginOpen = login !== null;
  useEffect(() => {
    if (!loginOpen) return undefined;
    const focused = () => void guard(() => recheck(false), { sink: 'dialog', keepNotice: true });
    window.addEventListener('focus', focused);
    return () => window.removeEventListener('focus', focused);
  }, [loginOpen]);

  // "保留官方登录": unchecking is immediate; checking asks whether an official account exists.
  const keepChange = (checked: boolean) => {
    if (!checked) {
      patch({ keepOfficialLogin: false });
      return;
    }
    void guard(async () => {
      const has = await client.hasOfficialLogin();
      if (!live.current) return;
      if (has) patch({ keepOfficialLogin: true });
      else setKeepDialog(true);
    });
  };

  const configure = () =>
    guard(async () => {
      const { values: form, storedKey: stored } = latest.current;
      setConfiguring(true);
      let result: ApplyResult;
      try {
        result = await client.configure(
          { apiKey: keyToSend(form, stored), baseUrl: form.baseUrl, model: form.model },
          form.keepOfficialLogin,
          codex ? undefined : mappingArgument(form.mapping),
          form.channel ?? undefined,
          codex ? (form.speed ?? undefined) : undefined,
        );
      } finally {
        if (live.current) setConfiguring(false);
      }
      if (live.current) await afterConfigure(result);
    });

  const updateTemplate = () =>
    guard(async () => {
      const next = await client.updateTemplate();
      if (live.current) acceptStatus(next);
    });

  const openFile = () =>
    guard(
      async () => {
        await client.openConfigFile();
      },
      { sink: 'file' },
    );
  const chooseFile = () =>
    guard(
      async () => {
        const next = await client.choose();
        if (!live.current) return;
        loadInspection(next, false);
        setShowKey(false);
      },
      { sink: 'file' },
    );

  // The backup history.
  const loadBackups = async () => {
    const list = await client.backups();
    if (live.current) setBackups(Array.isArray(list) ? list : []);
  };
  const openHistory = () =>
    guard(async () => {
      await loadBackups();
      if (live.current) setPage('history');
    });
  const viewBackup = (id: string) =>
    guard(async () => {
      const shown = (await client.backupPreview(id)) as BackupPreview;
      if (live.current) setBackupPreview(shown);
    });
  const restoreBackup = (id: string, fromDialog: boolean) =>
    guard(
      async () => {
        const answer = await client.restore(id);
        if (isCanceled(answer) || !live.current) return;
        if (fromDialog) setBackupPreview(null);
        await loadBackups();
        const next = await client.inspect();
        if (!live.current) return;
        loadInspection(next, false);
        setShowKey(false);
        const warning = (answer as ApplyResult).warning;
        if (warning) setNotice({ kind: 'error', text: warning });
      },
      { sink: fromDialog ? 'dialog' : 'status' },
    );
  const deleteBackup = (id: string) =>
    guard(
      async () => {
        const answer = await client.deleteBackup(id);
        if (isCanceled(answer) || !live.current) return;
        setBackupPreview(null);
        await loadBackups();
      },
      { sink: 'dialog' },
    );

  const changeForm = (next: Partial<FormValues>) => {
    if ('apiKey' in next && notice && KEY_FIELD_MESSAGES.has(notice.text)) setNotice(null);
    patch(next);
  };

  // What the page shows.
  const effective = held ?? status;
  const inputsDisabled = busy || inspection === null;
  const installCard = codex && status !== null && status.installations.length === 0;
  const keyMessage =
    page === 'config' && notice && notice.kind !== 'success' && KEY_FIELD_MESSAGES.has(notice.text) ? notice.text : null;
  const problem = page === 'config' && !installCard ? versionProblem(matchPending, versionOpen, status) : null;
  const desktopHint = codex && !hintDismissed && hasKind(status, 'cli') && !hasKind(status, 'desktop');
  const claudeHint = !codex && !claudeHintClosed && status !== null && status.installations.length === 0;

  let bar = <StatusBar visible={false} kind="info" message="" />;
  if (notice && !keyMessage) {
    bar = <StatusBar visible kind={notice.kind} message={notice.text} onClose={() => setNotice(null)} />;
  } else if (notice) {
    // shown under the key field
  } else if (page === 'config' && installerError) {
    bar = <InstallerErrorBar message={installerError} onClose={() => setInstallerError(null)} />;
  } else if (problem) {
    bar = <StatusBar visible kind="error" message={problem} actions={[{ label: '选择版本', onClick: openVersions, disabled: busy }]} />;
  } else if (page === 'config' && desktopHint) {
    bar = (
      <StatusBar
        visible
        kind="info"
        message="未检测到桌面版，Codex CLI 可正常配置"
        actions={[{ label: '下载桌面版', onClick: openChatgptInstaller }]}
        onClose={() => {
          setHintDismissed(true);
          try {
            localStorage.setItem(DESKTOP_HINT_KEY, 'true');
          } catch {
            // the hint stays closed for this page
          }
        }}
      />
    );
  } else if (page === 'config' && claudeHint) {
    bar = (
      <StatusBar
        visible
        kind="info"
        message="未检测到 Claude Code，可先保存配置，安装后新会话生效。"
        actions={[{ label: '安装指南', onClick: openClaudeInstaller }]}
        onClose={() => setClaudeHintClosed(true)}
      />
    );
  }

  const enabled = canConfigure({
    busy,
    inspected: inspection !== null,
    values,
    status,
    matchPending,
    preview,
  });

  let body;
  if (page === 'history') {
    body = (
      <BackupHistoryPage
        backups={backups}
        busy={busy}
        onBack={() => setPage('config')}
        onRefresh={() => void guard(loadBackups)}
        onView={(id) => void viewBackup(id)}
        onRestore={(id) => void restoreBackup(id, false)}
      />
    );
  } else if (page === 'success') {
    body = <SuccessCard text={successText(tool, status)} disabled={busy} onDone={() => setPage('config')} />;
  } else if (installCard) {
    body = <InstallCard onDownload={openChatgptInstaller} />;
  } else {
    body = (
      <ConfigCard
        tool={tool}
        values={values}
        onChange={changeForm}
        more={more}
        onToggleMore={() => setMore((open) => !open)}
        busy={busy}
        disabled={inputsDisabled}
        keyMessage={keyMessage}
        showKey={showKey}
        onToggleShowKey={() => setShowKey((shown) => !shown)}
        models={modelList.models}
        modelsHelp={modelList.help}
        modelsLoading={modelList.loading}
        onRefreshModels={modelList.refresh}
        inspection={inspection}
        fileError={fileError}
        onOpenFile={() => void openFile()}
        onChooseFile={() => void chooseFile()}
        preview={preview}
        status={status}
        matchPending={matchPending}
        onOpenVersions={openVersions}
        onUpdateTemplate={() => void updateTemplate()}
        onDownloadDesktop={openChatgptInstaller}
        onKeepChange={keepChange}
        onSpeed={(speed) => void chooseSpeed(speed)}
        onTransport={(on) => void chooseTransport(on)}
        onChannel={(channel) => void chooseChannel(channel)}
        canConfigure={enabled}
        configuring={configuring}
        onConfigure={() => void configure()}
      />
    );
  }

  return (
    <div className="view tool-view">
      {page === 'history' ? (
        <DragRow />
      ) : (
        <Header frame={frame} busy={busy} tabsDisabled={busy && !starting} update={update} onOpenHistory={() => void openHistory()} />
      )}
      <main className="view-body">
        {body}
        {page === 'config' && <QuotaPanel client={client} inspection={inspection} />}
      </main>
      {bar}
      {versionOpen && (
        <VersionChoiceDialog status={effective} matchPending={matchPending} matchError={matchError} onMatch={startMatch} onClose={closeVersions} />
      )}
      {login && (
        <OfficialDialog
          status={login}
          busy={busy}
          loggingIn={loggingIn}
          error={dialogError}
          onLogin={() => void loginOfficial()}
          onCancelLogin={cancelLogin}
          onClose={() => setLogin(null)}
        />
      )}
      {keepDialog && (
        <KeepLoginDialog
          onEnable={() => {
            patch({ keepOfficialLogin: true });
            setKeepDialog(false);
          }}
          onClose={() => setKeepDialog(false)}
        />
      )}
      {backupPreview && (
        <BackupPreviewDialog
          preview={backupPreview}
          busy={busy}
          error={dialogError}
          onDelete={() => void deleteBackup(backupPreview.id)}
          onRestore={() => void restoreBackup(backupPreview.id, true)}
          onClose={() => setBackupPreview(null)}
        />
      )}
    </div>
  );
}
