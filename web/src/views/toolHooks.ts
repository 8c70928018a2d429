// The background work of the tool view that follows its state by itself: the live preview, the model
// list and the installer watch.
import { useEffect, useRef, useState } from 'react';
import { messageOf } from '../bridge';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ClientTool, Inspection, TemplateStatus } from '../types';
import type { PreviewState } from './ConfigCard';
import { type FormValues, type StoredKey, mappingArgument, modelsBlocker } from './toolForm';

export const MODELS_DELAY_MS = 400;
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

export interface ModelList {
  models: string[];
  help: string | null; // the help line under the model field
  loading: boolean;
  refresh: () => void;
  refreshedFor: string | null; // the key and address "刷新" was last pressed for, kept with the form
}

// The gateway's models while "更多设置" is open: asked 400 ms after the last change of what they depend
// on, or at once again on a refresh.
export function useModelList(
  client: ToolClient,
  tool: ClientTool,
  open: boolean,
  values: FormValues,
  storedKey: StoredKey | null,
  status: TemplateStatus | null,
  inspection: Inspection | null,
  initialRefreshedFor: string | null,
): ModelList {
  const [models, setModels] = useState<string[]>([]);
  const [help, setHelp] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // A refresh counts for the key and address it was pressed for.
  const [refreshed, setRefreshed] = useState<{ tick: number; key: string | null }>(() => ({ tick: 0, key: initialRefreshedFor }));
  const key = `${values.apiKey}\n${values.baseUrl}`;
  useEffect(() => {
    if (!open) return undefined;
    setModels([]);
    const blocker = modelsBlocker(tool, values, storedKey, refreshed.key === key, status);
    setHelp(blocker);
    setLoading(blocker === null);
    if (blocker) return undefined;
    let current = true;
    const timer = setTimeout(() => {
      client.models(values.apiKey, values.baseUrl).then(
        (list) => {
          if (!current) return;
          const names = Array.isArray(list) ? list.filter((name): name is string => typeof name === 'string') : [];
          setModels(names);
          setHelp(names.length === 0 ? '未获取到模型列表。' : null);
          setLoading(false);
        },
        (failure) => {
          if (!current) return;
          setHelp(messageOf(failure));
          setLoading(false);
        },
      );
    }, MODELS_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [
    open,
    values.apiKey,
    values.baseUrl,
    storedKey?.key,
    storedKey?.address,
    inspection?.file,
    inspection?.hasKey,
    status?.modelClientVersion,
    refreshed.tick,
  ]);
  return {
    models,
    help,
    loading,
    refresh: () => setRefreshed((last) => ({ tick: last.tick + 1, key })),
    refreshedFor: refreshed.key,
  };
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
  const polling = useRef(false);
  const latest = useRef({ canPoll, onStatus });
  latest.current = { canPoll, onStatus };
  useEffect(() => {
    if (!watching) return undefined;
    let stopped = false;
    const poll = () => {
      if (stopped || polling.current || !latest.current.canPoll()) return;
      polling.current = true;
      client
        .check(null, true)
        .then(
          (checked) => {
            if (stopped) return;
            latest.current.onStatus(checked);
            if (checked.installations.length > 0) setWatching(false);
          },
          () => undefined,
        )
        .finally(() => {
          polling.current = false;
        });
    };
    poll();
    const timer = setInterval(poll, WATCH_EVERY_MS);
    window.addEventListener('focus', poll);
    return () => {
      stopped = true;
      clearInterval(timer);
      window.removeEventListener('focus', poll);
    };
  }, [watching, client]);
  useEffect(() => {
    if (watching && (status?.installations.length ?? 0) > 0) setWatching(false);
  }, [watching, status]);
  return () => setWatching(true);
}
