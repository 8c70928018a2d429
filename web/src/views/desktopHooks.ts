// The Claude Desktop tab's features, each a hook on the pieces the ChatGPT and Claude Code tab shares with
// it (the busy guard, the watch, the model-list request, the link check), with this tab's own rules: the
// installation watch, the form with its first status, the model list, and "一键配置" with the installer
// and the configuration links.
import { useEffect, useRef, useState } from 'react';
import { invoke, messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { desktopModels } from '../desktopModels';
import type { FormStore } from '../forms';
import { useLive } from '../live';
import type { DesktopInstallation } from '../types';
import {
  type DesktopForm,
  chosenModel,
  initialDesktopForm,
  listsBeforeConfigure,
  listsModels,
  sentKey,
  withKeyOf,
  withModels,
  withState,
} from './desktopForm';
import { useModelRequest, useWatch } from './toolHooks';
import { useLinkCheck } from './useLinkCheck';
import type { ToolGuard } from './useToolGuard';

// What App keeps of this tab between visits: the form, the last installation answer, and the last one
// that found the app installed.
export const FORM_KEY = 'claude-desktop';
export const INSTALLATION_KEY = 'claude-desktop.installation';
export const KNOWN_KEY = 'claude-desktop.installed';

// This tab asks for the model list 350 ms after the last change of key or address, and at once after "刷新".
export const MODELS_WAIT_MS = 350;

export const SAVED = '桌面配置已保存，重新打开 Claude 后生效。';
export const NO_MODEL = '未发现原生 Claude 模型，请在更多设置中填写模型名称。';
const NO_MODELS_LISTED = '未发现原生 Claude 模型，可手动填写。';
const MODELS_FAILED = '模型获取失败，可手动填写。';
const STATUS_FAILED = '无法读取桌面版状态。';
const DETECTION_FAILED = '无法检测安装状态，请重试。';

export interface InstallationWatch {
  installation: DesktopInstallation | null;
  installed: boolean;
  failure: string | null; // a failed check, while no installation is known
  recheck: () => void; // "重新检测"
}

// Whether the Claude desktop app is installed: asked now (and after "重新检测"), every 10 seconds until it
// is (and its runtime is there), and whenever the window gains focus; never while an action runs.
export function useInstallationWatch(client: ToolClient, forms: FormStore, acting: () => boolean): InstallationWatch {
  const [installation, setInstallation] = useState<DesktopInstallation | null>(
    () => forms.get<DesktopInstallation>(INSTALLATION_KEY) ?? null,
  );
  const [known, setKnown] = useState(() => forms.has(KNOWN_KEY));
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const settled = installation?.installed === true && installation.runtimeMissing !== true;

  useWatch(
    async (counts) => {
      try {
        const answer = await client.claudeDesktopInstallation();
        if (!counts()) return;
        setInstallation(answer);
        setFailure(null);
        forms.set(INSTALLATION_KEY, answer);
        if (answer?.installed === true) {
          forms.set(KNOWN_KEY, answer);
          setKnown(true);
        }
      } catch (error) {
        if (counts()) setFailure(messageOf(error, DETECTION_FAILED));
      }
    },
    () => !acting(),
    { now: round, every: !settled, focus: true },
  );

  return {
    installation,
    installed: installation?.installed === true,
    failure: known ? null : failure,
    recheck: () => setRound((value) => value + 1),
  };
}

export interface DesktopFormState {
  form: DesktopForm;
  loading: boolean; // the first status is being read: the form stays disabled
  latest: () => DesktopForm; // the form as it is now, for an action that awaited meanwhile
  edit: (change: (form: DesktopForm) => DesktopForm) => void; // the user's edit
  take: (change: (form: DesktopForm) => DesktopForm) => void; // an answer of the native side's
}

// The form: from the tab's last visit, else the defaults and then the first status. The form is kept for
// the next visit once an answer of the native side has been loaded into it.
export function useDesktopForm(
  client: ToolClient,
  forms: FormStore,
  { setNotice }: Pick<ToolGuard, 'setNotice'>,
): DesktopFormState {
  const [saved] = useState(() => forms.get<DesktopForm>(FORM_KEY));
  const [form, setForm] = useState<DesktopForm>(() => saved ?? initialDesktopForm());
  const [loading, setLoading] = useState(saved === undefined);
  const keep = useRef(saved !== undefined);
  const latest = useRef(form);
  latest.current = form;

  useEffect(() => {
    if (keep.current) forms.set(FORM_KEY, form);
  }, [forms, form]);

  const take = (change: (form: DesktopForm) => DesktopForm) => {
    keep.current = true;
    setForm(change);
  };

  useEffect(() => {
    if (saved !== undefined) return undefined;
    let current = true;
    client.claudeDesktopStatus().then(
      (answer) => {
        if (!current) return;
        take((form) => withState(form, answer, form.connection.model));
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        setNotice({ kind: 'error', text: messageOf(failure, STATUS_FAILED) });
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [client, saved]);

  return { form, loading, latest: () => latest.current, edit: setForm, take };
}

export interface DesktopModels {
  help: string | null;
  loading: boolean;
  refresh: () => void;
  clearHelp: () => void;
}

// The gateway's models while `listsModels` allows: 350 ms after the last change of key or address, at once
// after "刷新" (which also ends the wait for an edited address); the sorted answer goes into the form.
export function useDesktopModels(
  client: ToolClient,
  { form, edit }: Pick<DesktopFormState, 'form' | 'edit'>,
  installed: boolean,
  loading: boolean,
): DesktopModels {
  const [help, setHelp] = useState<string | null>(null);
  const request = useModelRequest(
    client,
    {
      watched: listsModels(form, installed, loading),
      apiKey: form.connection.apiKey,
      baseUrl: form.connection.baseUrl,
      blocker: () => null,
      follows: [],
      waitMs: MODELS_WAIT_MS,
      refreshWaitMs: 0,
      initialRefreshedFor: null,
    },
    {
      onList: (answer) => {
        const models = desktopModels(answer);
        edit((form) => withModels(form, models));
        setHelp(models.length === 0 ? NO_MODELS_LISTED : null);
      },
      onFailure: (failure) => setHelp(messageOf(failure, MODELS_FAILED)),
    },
  );
  return {
    help,
    loading: request.loading,
    refresh: () => {
      edit((form) => ({ ...form, addressEdited: false }));
      request.refresh();
    },
    clearHelp: () => setHelp(null),
  };
}

export interface DesktopActions {
  configuring: boolean;
  configure: () => Promise<void>;
  openInstaller: () => Promise<void>;
  linkCheck: () => Promise<void>;
}

// "一键配置" (the model list when none is known yet, the model, the write, the stored key read back), the
// installer, and the configuration links for Claude Desktop: applied once the view is idle, its status
// loaded and the app installed.
export function useDesktopActions(
  client: ToolClient,
  actions: Pick<ToolGuard, 'guard' | 'whenIdle' | 'setNotice'>,
  { latest, edit, take }: Pick<DesktopFormState, 'latest' | 'edit' | 'take'>,
  ready: () => boolean,
): DesktopActions {
  const { guard, setNotice } = actions;
  const [configuring, setConfiguring] = useState(false);
  const live = useLive();

  const linkCheck = useLinkCheck(
    actions,
    async () => {
      const answer = await client.incomingClaudeDesktop();
      // Null: nothing pending for this tab any more (applied elsewhere, replaced, or declined).
      if (!live.current || answer === null || answer === undefined) return;
      take((form) => withState(form, answer, ''));
      setNotice({ kind: 'success', text: SAVED, lasting: true });
    },
    { ready, mine: async () => (await invoke<unknown>('incoming_tool')) === 'claude-desktop' },
  );

  return {
    configuring,
    configure: () =>
      guard(async () => {
        setConfiguring(true);
        try {
          const current = latest();
          let models = current.models;
          if (models.length === 0 && listsBeforeConfigure(current)) {
            models = desktopModels(await client.models(current.connection.apiKey, current.connection.baseUrl));
            edit((form) => ({ ...form, models }));
          }
          const model = chosenModel(current, models);
          if (!model) {
            edit((form) => ({ ...form, more: true }));
            throw NO_MODEL;
          }
          edit((form) => ({ ...form, connection: { ...form.connection, model } }));
          const answer = await client.configureClaudeDesktop(
            { baseUrl: current.connection.baseUrl, apiKey: sentKey(current), model },
            { ...current.options, models },
          );
          if (!live.current) return;
          take((form) => withKeyOf(form, answer));
          setNotice({ kind: 'success', text: SAVED });
        } finally {
          if (live.current) setConfiguring(false);
        }
      }),
    openInstaller: () =>
      guard(async () => {
        await client.openClaudeDesktopInstaller();
      }),
    linkCheck,
  };
}
