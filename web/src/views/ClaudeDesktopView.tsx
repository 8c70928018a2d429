// The Claude Desktop tab: it watches whether the Claude desktop app is installed, loads the app's gateway
// configuration, writes a new one with "一键配置" (address, key, model, three options and the model
// list), and applies configuration links meant for Claude Desktop.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { INCOMING_CHANGED, invoke, listen, messageOf } from '../bridge';
import { useBusyGuard } from '../busy';
import type { ToolClient } from '../client';
import { desktopModels } from '../desktopModels';
import type { Frame } from '../frame';
import type { FormStore } from '../forms';
import { useLive } from '../live';
import type { Connection, DesktopInstallation } from '../types';
import { ApiAddressPicker } from '../components/ApiAddressPicker';
import { CardHead } from '../components/CardHead';
import { KeyField } from '../components/KeyField';
import { Header } from '../components/Header';
import { InstallerErrorBar } from '../components/InstallerErrorBar';
import { ModelPicker } from '../components/ModelPicker';
import { StatusBar } from '../components/StatusBar';
import { useUpdateChecker } from '../components/useUpdateChecker';
import { ToolMark } from '../components/marks';
import {
  type DesktopFlags,
  type DesktopForm,
  canConfigureDesktop,
  chosenModel,
  initialDesktopForm,
  keyPlaceholder,
  listsModels,
  sentKey,
  withAddress,
  withKey,
  withKeyOf,
  withModels,
  withOption,
  withState,
} from './desktopForm';
import { SUCCESS_MS } from './useToolGuard';

// What App keeps of this tab between visits: the form, the last installation answer, and the last one
// that found the app installed.
export const FORM_KEY = 'claude-desktop';
export const INSTALLATION_KEY = 'claude-desktop.installation';
export const KNOWN_KEY = 'claude-desktop.installed';

export const WATCH_EVERY_MS = 10_000;
export const MODELS_WAIT_MS = 350;

export const SAVED = '桌面配置已保存，重新打开 Claude 后生效。';
export const NO_MODEL = '未发现原生 Claude 模型，请在更多设置中填写模型名称。';
const NO_MODELS_LISTED = '未发现原生 Claude 模型，可手动填写。';
const MODELS_FAILED = '模型获取失败，可手动填写。';
const STATUS_FAILED = '无法读取桌面版状态。';
const DETECTION_FAILED = '无法检测安装状态，请重试。';

// Whether the Claude desktop app is installed: asked now, every 10 seconds until it is (and its runtime is
// there), and whenever the window gains focus; never two questions at a time, none while `paused()`.
function useInstallationWatch(client: ToolClient, forms: FormStore, paused: () => boolean) {
  const [installation, setInstallation] = useState<DesktopInstallation | null>(
    () => forms.get<DesktopInstallation>(INSTALLATION_KEY) ?? null,
  );
  const [known, setKnown] = useState(() => forms.has(KNOWN_KEY));
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const asking = useRef(false);
  const live = useLive();

  const check = useCallback(async () => {
    if (asking.current || paused()) return;
    asking.current = true;
    try {
      const answer = await client.claudeDesktopInstallation();
      if (!live.current) return;
      setInstallation(answer);
      setFailure(null);
      forms.set(INSTALLATION_KEY, answer);
      if (answer?.installed === true) {
        forms.set(KNOWN_KEY, answer);
        setKnown(true);
      }
    } catch (error) {
      if (live.current) setFailure(messageOf(error, DETECTION_FAILED));
    } finally {
      asking.current = false;
    }
  }, [client, forms, paused]);

  // At once, on mount and after "重新检测".
  useEffect(() => {
    void check();
  }, [check, round]);

  const settled = installation?.installed === true && installation.runtimeMissing !== true;
  useEffect(() => {
    if (settled) return undefined;
    const timer = setInterval(() => void check(), WATCH_EVERY_MS);
    return () => clearInterval(timer);
  }, [check, settled, round]);

  useEffect(() => {
    const focused = () => void check();
    window.addEventListener('focus', focused);
    return () => window.removeEventListener('focus', focused);
  }, [check]);

  return {
    installation,
    installed: installation?.installed === true,
    // A failed check counts only while no installation is known.
    failure: known ? null : failure,
    recheck: () => setRound((value) => value + 1),
  };
}

export interface ClaudeDesktopViewProps {
  client: ToolClient;
  frame: Frame;
}

export function ClaudeDesktopView({ client, frame }: ClaudeDesktopViewProps) {
  const { forms } = frame;
  const { busy, run, running: acting } = useBusyGuard();
  const [saved] = useState(() => forms.get<DesktopForm>(FORM_KEY));
  const [form, setForm] = useState<DesktopForm>(() => saved ?? initialDesktopForm());
  const [loading, setLoading] = useState(saved === undefined);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [help, setHelp] = useState<string | null>(null);
  const [modelsLoading, setModelsLoading] = useState(false);
  const [refreshes, setRefreshes] = useState(0);
  const [showKey, setShowKey] = useState(false);
  const [configuring, setConfiguring] = useState(false);

  const live = useLive();
  const keep = useRef(saved !== undefined); // the form is worth keeping for the next visit
  const formRef = useRef(form);
  formRef.current = form;
  const successTimer = useRef<ReturnType<typeof setTimeout>>();

  const watch = useInstallationWatch(client, forms, acting);
  const { installed } = watch;
  const state = useRef({ loading, installed });
  state.current = { loading, installed };

  useEffect(() => () => clearTimeout(successTimer.current), []);

  useEffect(() => {
    if (keep.current) forms.set(FORM_KEY, form);
  }, [forms, form]);

  const showSuccess = useCallback((message: string, clearAfter?: number) => {
    clearTimeout(successTimer.current);
    setSuccess(message);
    if (clearAfter !== undefined) successTimer.current = setTimeout(() => live.current && setSuccess(null), clearAfter);
  }, []);

  // One user action at a time: the status line is cleared first (unless `keepStatus`), a failure shows
  // there, and a link check that had to wait runs afterwards. False when another action was running.
  const postponed = useRef(false);
  const linkCheck = useRef<() => Promise<void>>(async () => undefined);
  const guard = useCallback(
    async (action: () => Promise<void>, keepStatus = false): Promise<boolean> => {
      let ran = false;
      await run(async () => {
        ran = true;
        if (!keepStatus) {
          clearTimeout(successTimer.current);
          setError(null);
          setSuccess(null);
        }
        try {
          await action();
        } catch (failure) {
          if (live.current) setError(messageOf(failure));
        }
      });
      if (ran && postponed.current && live.current) void linkCheck.current();
      return ran;
    },
    [run],
  );
  const update = useUpdateChecker(
    busy,
    useCallback(async (action: () => Promise<void>) => void (await guard(action, true)), [guard]),
  );

  // A configuration link for Claude Desktop: applied once the view is idle, loaded and the app installed.
  linkCheck.current = async () => {
    if (acting() || state.current.loading || !state.current.installed) {
      postponed.current = true;
      return;
    }
    postponed.current = false;
    let tool: unknown;
    try {
      tool = await invoke<unknown>('incoming_tool');
    } catch {
      return;
    }
    if (!live.current || tool !== 'claude-desktop') return;
    const ran = await guard(async () => {
      const answer = await client.incomingClaudeDesktop();
      // Null: nothing pending for this tab any more (applied elsewhere, replaced, or declined).
      if (!live.current || answer === null || answer === undefined) return;
      keep.current = true;
      setForm((form) => withState(form, answer, ''));
      showSuccess(SAVED);
    });
    if (!ran) postponed.current = true;
  };
  useEffect(() => {
    void linkCheck.current();
  }, [loading, installed]);
  useEffect(() => listen(INCOMING_CHANGED, () => void linkCheck.current()), []);

  // The first status, unless the tab kept its form from an earlier visit.
  useEffect(() => {
    if (saved !== undefined) return undefined;
    let current = true;
    client.claudeDesktopStatus().then(
      (answer) => {
        if (!current) return;
        keep.current = true;
        setForm((form) => withState(form, answer, form.connection.model));
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        setError(messageOf(failure, STATUS_FAILED));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [client, saved]);

  // The gateway's models, 350 ms after the last change of key or address (at once after "刷新").
  const key = form.connection.apiKey;
  const address = form.connection.baseUrl;
  const listing = listsModels(form, installed, loading);
  const refreshed = useRef(false);
  useEffect(() => {
    if (!listing) return undefined;
    let current = true;
    const wait = refreshed.current ? 0 : MODELS_WAIT_MS;
    refreshed.current = false;
    const timer = setTimeout(() => {
      setModelsLoading(true);
      client.models(key, address).then(
        (answer) => {
          if (!current) return;
          const models = desktopModels(answer);
          setForm((form) => withModels(form, models));
          setHelp(models.length === 0 ? NO_MODELS_LISTED : null);
          setModelsLoading(false);
        },
        (failure) => {
          if (!current) return;
          setHelp(messageOf(failure, MODELS_FAILED));
          setModelsLoading(false);
        },
      );
    }, wait);
    return () => {
      current = false;
      clearTimeout(timer);
      setModelsLoading(false);
    };
  }, [client, listing, key, address, refreshes]);

  const patch = (change: Partial<DesktopForm>) => setForm((form) => ({ ...form, ...change }));
  const setConnection = (change: Partial<Connection>) =>
    setForm((form) => ({ ...form, connection: { ...form.connection, ...change } }));
  const setKey = (apiKey: string) => setForm((form) => withKey(form, apiKey));
  const setAddress = (baseUrl: string) => {
    setHelp(null);
    setForm((form) => withAddress(form, baseUrl));
  };
  const setOption = (name: keyof DesktopFlags, value: boolean) => setForm((form) => withOption(form, name, value));
  const refresh = () => {
    refreshed.current = true;
    patch({ addressEdited: false });
    setRefreshes((value) => value + 1);
  };

  // "一键配置": the model list when none is known yet, the model, the write, and the stored key read back.
  const configure = () =>
    guard(async () => {
      setConfiguring(true);
      try {
        const current = formRef.current;
        const typed = current.connection.apiKey;
        let models = current.models;
        if (models.length === 0 && typed.trim() !== '') {
          models = desktopModels(await client.models(typed, current.connection.baseUrl));
          setForm((form) => ({ ...form, models }));
        }
        const model = chosenModel(current, models);
        if (!model) {
          patch({ more: true });
          throw NO_MODEL;
        }
        setConnection({ model });
        const answer = await client.configureClaudeDesktop(
          { baseUrl: current.connection.baseUrl, apiKey: sentKey(current), model },
          { ...current.options, models },
        );
        if (!live.current) return;
        keep.current = true;
        setForm((form) => withKeyOf(form, answer));
        showSuccess(SAVED, SUCCESS_MS);
      } finally {
        if (live.current) setConfiguring(false);
      }
    });

  const openInstaller = () =>
    guard(async () => {
      await client.openClaudeDesktopInstaller();
    });

  const inputsDisabled = busy || loading;
  const keyTyped = key.trim() !== '';
  const canConfigure = canConfigureDesktop(form, busy, loading, installed);
  const placeholder = keyPlaceholder(form);
  const installCard = watch.failure !== null || (watch.installation !== null && !installed);

  return (
    <div className="view">
      <Header frame={frame} busy={busy} update={update} />
      <main className="view-body">
        {installCard ? (
          <section className="card install-card">
            <ToolMark tool="claude-desktop" size={40} />
            <h1 className="install-title">{watch.failure !== null ? '无法检测 Claude 桌面版' : '未检测到 Claude 桌面版'}</h1>
            <p className="install-text">{watch.failure ?? '请先下载安装 Claude 桌面版，完成后开放配置功能。'}</p>
            <div className="install-actions">
              <button type="button" className="button button-primary" disabled={busy} onClick={() => void openInstaller()}>
                下载桌面版
              </button>
              <button type="button" className="button" disabled={busy} onClick={watch.recheck}>
                重新检测
              </button>
            </div>
          </section>
        ) : (
          <section className="card desktop-card">
            <CardHead
              tool="claude-desktop"
              more={form.more}
              disabled={busy}
              controls="desktop-more"
              onToggleMore={() => patch({ more: !form.more })}
            />

            <div className="field">
              <label className="field-label" htmlFor="desktop-api-key">
                API 密钥
              </label>
              <KeyField
                id="desktop-api-key"
                value={key}
                onChange={setKey}
                showKey={showKey}
                onToggleShowKey={() => setShowKey(!showKey)}
                disabled={inputsDisabled}
                toggleDisabled={busy}
                placeholder={placeholder}
                required={!form.hasKey}
              />
            </div>

            <div id="desktop-more" hidden={!form.more}>
              {form.more && (
                <>
                  <div className="field">
                    <span className="field-label">API 地址</span>
                    <ApiAddressPicker value={address} onChange={setAddress} codex={false} required={false} disabled={inputsDisabled} />
                  </div>
                  <div className="field">
                    <div className="field-head">
                      <span className="field-label">模型</span>
                      <button
                        type="button"
                        className="plain-button link-button"
                        disabled={busy || loading || !installed || !keyTyped || modelsLoading}
                        onClick={refresh}
                      >
                        <RefreshCw size={13} aria-hidden="true" className={modelsLoading ? 'spinning' : undefined} />
                        {modelsLoading ? '获取中…' : '刷新'}
                      </button>
                    </div>
                    <ModelPicker
                      value={form.connection.model}
                      onChange={(model) => setConnection({ model })}
                      models={form.models}
                      required={false}
                      disabled={inputsDisabled}
                    />
                    <p id="models-help" className="help">
                      {help}
                    </p>
                  </div>
                  <div className="checks">
                    {(
                      [
                        ['modelDiscovery', '启用模型发现'],
                        ['context1m', '启用 1M 上下文'],
                        ['allowAllWebsites', '允许访问所有网站'],
                      ] as const
                    ).map(([name, label]) => (
                      <label key={name} className="check">
                        <input
                          type="checkbox"
                          checked={form.options[name]}
                          disabled={inputsDisabled}
                          onChange={(event) => setOption(name, event.target.checked)}
                        />
                        <span>{label}</span>
                      </label>
                    ))}
                  </div>
                </>
              )}
            </div>

            <div className="actions">
              <button type="button" className="button button-primary" disabled={!canConfigure} onClick={() => void configure()}>
                {configuring ? '处理中…' : '一键配置'}
              </button>
            </div>
          </section>
        )}
      </main>
      {error !== null ? (
        <InstallerErrorBar message={error} onClose={() => setError(null)} />
      ) : (
        <StatusBar visible={success !== null} kind="success" message={success ?? ''} onClose={() => setSuccess(null)} />
      )}
    </div>
  );
}
