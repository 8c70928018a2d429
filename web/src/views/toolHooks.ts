// The background work of the configuration views that follows their state by itself: the live preview of
// the ChatGPT and Claude Code tab, the gateway's model list and the watch of an installation, the last two
// shared with the Claude Desktop tab, each tab with its own rules on top.
import { useCallback, useEffect, useRef, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ClientTool, Inspection, TemplateStatus } from '../types';
import type { PreviewState } from './ConfigCard';
import { type FormValues, type StoredKey, mappingArgument, modelsBlocker } from './toolForm';

// The ChatGPT and Claude Code tab asks for the model list 400 ms after the last change; the Claude Desktop
// tab has its own wait (`desktopHooks.ts`).
export const MODELS_DELAY_MS = 400;
// How often a watch asks whether an app has been installed.
export const WATCH_EVERY_MS = 10_000;

export interface PreviewAnswer extends PreviewState {
  answered: boolean; // an answer (text or error) has arrived
}

// The preview of what a configuration would write, asked again whenever a value it depends on changes;
// answers to older requests are dropped.
export function useLivePreview(
  client: ToolClient,
  tool: ClientTool,
  values: FormValues,
  inspection: Inspection | null,
  digest: string | undefined,
  initial: PreviewAnswer,
): PreviewAnswer {
  const [preview, setPreview] = useState(initial);
  const live = useLive();
  const seq = useRef(0);
  const mappingKey = JSON.stringify(values.mapping);
  useEffect(() => {
    if (!inspection) return;
    const mine = ++seq.current;
    const fresh = () => live.current && mine === seq.current;
    setPreview((current) => ({ ...current, loading: true }));
    const codex = tool === 'codex';
    const mapping = codex ? undefined : mappingArgument(values.mapping);
    const speed = codex ? (values.speed ?? undefined) : undefined;
    client.preview(values.baseUrl, values.model, values.keepOfficialLogin, values.channel ?? undefined, mapping, speed).then(
      (text) => {
        if (fresh()) setPreview({ text, error: null, loading: false, answered: true });
      },
      (failure) => {
        if (fresh()) setPreview((current) => ({ ...current, error: messageOf(failure), loading: false, answered: true }));
      },
    );
  }, [
    values.baseUrl,
    values.model,
    values.speed,
    values.keepOfficialLogin,
    values.channel,
    mappingKey,
    digest,
    inspection?.modelChannel,
    inspection?.hasKey,
    inspection?.supportsWebsockets,
    inspection?.file,
  ]);
  return preview;
}

export interface ModelQuery {
  apiKey: string;
  baseUrl: string;
}

export interface ModelRequestSpec extends ModelQuery {
  // Whether changes are followed at all ("更多设置" open, and what else the tab needs): nothing runs otherwise.
  watched: boolean;
  // Why the list is not asked for now, given whether "刷新" was pressed for this key and address; null asks.
  blocker: (refreshed: boolean) => string | null;
  follows: readonly unknown[]; // what else the list belongs to: a change asks again
  waitMs: number; // after a change of the key, the address or what it follows
  refreshWaitMs: number; // after "刷新"
  initialRefreshedFor: string | null;
}

export interface ModelRequestHandlers {
  // At every change while watched, with the blocker (null: the list is asked for).
  onChange?: (blocker: string | null) => void;
  onList: (answer: unknown) => void;
  onFailure: (failure: unknown) => void;
}

export interface ModelRequest {
  waiting: boolean; // a request waits for its time
  loading: boolean; // a request runs
  refresh: () => void;
  refreshedFor: string | null; // the key and address "刷新" was last pressed for
}

// The gateway's model list of a tab: asked a wait after the last change of what it belongs to (another
// after "刷新"), the answer to an older request dropped. The tab's own rules say when it is asked and what
// its answer means.
export function useModelRequest(client: ToolClient, spec: ModelRequestSpec, handlers: ModelRequestHandlers): ModelRequest {
  const [waiting, setWaiting] = useState(false);
  const [loading, setLoading] = useState(false);
  // A refresh counts for the key and address it was pressed for.
  const [refreshed, setRefreshed] = useState<{ tick: number; key: string | null }>(() => ({ tick: 0, key: spec.initialRefreshedFor }));
  const byRefresh = useRef(false);
  const latest = useRef({ spec, handlers });
  latest.current = { spec, handlers };
  const key = `${spec.apiKey}\n${spec.baseUrl}`;
  useEffect(() => {
    const { spec: now, handlers: on } = latest.current;
    if (!now.watched) return undefined;
    const wait = byRefresh.current ? now.refreshWaitMs : now.waitMs;
    byRefresh.current = false;
    const blocker = now.blocker(refreshed.key === key);
    on.onChange?.(blocker);
    if (blocker !== null) return undefined;
    let current = true;
    setWaiting(true);
    const timer = setTimeout(() => {
      setWaiting(false);
      setLoading(true);
      client.models(now.apiKey, now.baseUrl).then(
        (list) => {
          if (!current) return;
          setLoading(false);
          latest.current.handlers.onList(list);
        },
        (failure) => {
          if (!current) return;
          setLoading(false);
          latest.current.handlers.onFailure(failure);
        },
      );
    }, wait);
    return () => {
      current = false;
      clearTimeout(timer);
      setWaiting(false);
      setLoading(false);
    };
  }, [client, spec.watched, key, refreshed.tick, ...spec.follows]);
  return {
    waiting,
    loading,
    refresh: () => {
      byRefresh.current = true;
      setRefreshed((last) => ({ tick: last.tick + 1, key }));
    },
    refreshedFor: refreshed.key,
  };
}

export interface ModelList {
  models: string[];
  help: string | null; // the help line under the model field
  loading: boolean;
  refresh: () => void;
  refreshedFor: string | null; // the key and address "刷新" was last pressed for, kept with the form
}

// The gateway's models on the ChatGPT and Claude Code tab while "更多设置" is open: every change of what
// they depend on clears the list and says why none is asked for, if so; they are asked 400 ms after the
// last change (also after a refresh). An address the user is still editing is asked for nothing.
export function useModelList(
  client: ToolClient,
  tool: ClientTool,
  open: boolean,
  values: FormValues,
  storedKey: StoredKey | null,
  status: TemplateStatus | null,
  inspection: Inspection | null,
  initialRefreshedFor: string | null,
  editingAddress = false,
): ModelList {
  const [models, setModels] = useState<string[]>([]);
  const [help, setHelp] = useState<string | null>(null);
  const request = useModelRequest(
    client,
    {
      watched: open,
      apiKey: values.apiKey,
      baseUrl: values.baseUrl,
      blocker: (refreshed) => modelsBlocker(tool, values, storedKey, refreshed, status) ?? (editingAddress ? '' : null),
      follows: [storedKey?.key, storedKey?.address, inspection?.file, inspection?.hasKey, status?.modelClientVersion, editingAddress],
      waitMs: MODELS_DELAY_MS,
      refreshWaitMs: MODELS_DELAY_MS,
      initialRefreshedFor,
    },
    {
      onChange: (blocker) => {
        setModels([]);
        setHelp(blocker || null);
      },
      onList: (list) => {
        const names = Array.isArray(list) ? list.filter((name): name is string => typeof name === 'string') : [];
        setModels(names);
        setHelp(names.length === 0 ? '未获取到模型列表。' : null);
      },
      onFailure: (failure) => setHelp(messageOf(failure)),
    },
  );
  return {
    models,
    help,
    loading: request.waiting || request.loading,
    refresh: request.refresh,
    refreshedFor: request.refreshedFor,
  };
}

export interface WatchRounds {
  now: unknown; // asks at once whenever this changes (false: not now)
  every: boolean; // asks every 10 seconds meanwhile
  focus: boolean; // asks whenever the window gains focus
}

// Asks `ask` as `rounds` say, never two at a time and none while `canAsk` says no. `ask` is told whether
// its answer still counts: the watch is still mounted and on.
export function useWatch(ask: (counts: () => boolean) => Promise<void>, canAsk: () => boolean, rounds: WatchRounds): void {
  const asking = useRef(false);
  const live = useLive();
  const latest = useRef({ ask, canAsk, on: rounds.now !== false });
  latest.current = { ask, canAsk, on: rounds.now !== false };
  const poll = useCallback(() => {
    if (asking.current || !latest.current.canAsk()) return;
    asking.current = true;
    void latest.current
      .ask(() => live.current && latest.current.on)
      .catch(() => undefined)
      .finally(() => {
        asking.current = false;
      });
  }, []);
  useEffect(() => {
    if (rounds.now !== false) poll();
  }, [rounds.now]);
  useEffect(() => {
    if (!rounds.every) return undefined;
    const timer = setInterval(poll, WATCH_EVERY_MS);
    return () => clearInterval(timer);
  }, [rounds.every, rounds.now]);
  useEffect(() => {
    if (!rounds.focus) return undefined;
    window.addEventListener('focus', poll);
    return () => window.removeEventListener('focus', poll);
  }, [rounds.focus]);
}

// After the ChatGPT installer was opened with no installation known: `check` (forced) now, every 10
// seconds and on every window focus, skipped while `canPoll` says no or a poll runs, until an
// installation is found.
export function useInstallerWatch(
  client: ToolClient,
  status: TemplateStatus | null,
  canPoll: () => boolean,
  onStatus: (status: TemplateStatus) => void,
): () => void {
  const [watching, setWatching] = useState(false);
  const latest = useRef(onStatus);
  latest.current = onStatus;
  useWatch(
    async (counts) => {
      const checked = await client.check(null, true);
      if (!counts()) return;
      latest.current(checked);
      if (checked.installations.length > 0) setWatching(false);
    },
    canPoll,
    { now: watching, every: watching, focus: watching },
  );
  useEffect(() => {
    if (watching && (status?.installations.length ?? 0) > 0) setWatching(false);
  }, [watching, status]);
  return () => setWatching(true);
}
