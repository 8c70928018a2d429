// The quota lookups of the page: one cache entry per tool for the life of the page, and the texts the
// panel shows for expiry and reset times.
import { messageOf } from './bridge';
import type { ToolClient } from './client';
import type { ClientTool, Inspection, Quota } from './types';

export const QUOTA_FAILURE = '暂时无法获取额度。';

export type QuotaResult = { data: Quota } | { error: string };

interface Entry {
  identity: string;
  settled: boolean;
  result: QuotaResult | null;
  running: Promise<QuotaResult> | null;
}

const cache = new Map<ClientTool, Entry>();

// Who the lookup is for: the configuration file, the address and the key.
export function quotaIdentity(inspection: Pick<Inspection, 'file' | 'baseUrl' | 'apiKey'>): string {
  return [inspection.file ?? '', inspection.baseUrl ?? '', inspection.apiKey ?? ''].join('\n');
}

function valid(answer: unknown): answer is Quota {
  return (
    typeof answer === 'object' &&
    answer !== null &&
    (answer as Quota).channel === 'api' &&
    Array.isArray((answer as Quota).rows)
  );
}

// What the cache holds for `tool` and `identity` now (the last result of that identity), or null.
export function cachedQuota(tool: ClientTool, identity: string): QuotaResult | null {
  const entry = cache.get(tool);
  return entry && entry.identity === identity ? entry.result : null;
}

// The quota of the stored gateway account: the running lookup or settled data of the same identity is
// reused unless forced; otherwise a new lookup starts.
export function requestQuota(client: ToolClient, identity: string, force = false): Promise<QuotaResult> {
  const tool = client.tool;
  const entry = cache.get(tool);
  if (entry && entry.identity === identity) {
    if (entry.running) return entry.running;
    if (entry.settled && entry.result && 'data' in entry.result && !force) return Promise.resolve(entry.result);
  }
  const next: Entry = {
    identity,
    settled: false,
    result: entry && entry.identity === identity ? entry.result : null,
    running: null,
  };
  next.running = client.quota('api').then(
    (answer): QuotaResult => (valid(answer) ? { data: answer } : { error: QUOTA_FAILURE }),
    (failure): QuotaResult => ({ error: messageOf(failure, QUOTA_FAILURE) }),
  ).then((result) => {
    next.result = result;
    next.settled = true;
    next.running = null;
    return result;
  });
  cache.set(tool, next);
  return next.running;
}

// Forgets every entry (for tests).
export function resetQuotaCache(): void {
  cache.clear();
}

export interface ExpiryText {
  prefix: string;
  days: string | null; // shown bold
  suffix: string;
}

// A group's expiry ("expiresAt" in seconds since the epoch) at `now` (milliseconds).
export function expiryText(expiresAt: number, now: number): ExpiryText {
  const left = expiresAt - now / 1000;
  if (left <= 0) return { prefix: '已到期', days: null, suffix: '' };
  if (left < 86_400) return { prefix: '剩余不足 ', days: '1', suffix: ' 天' };
  return { prefix: '剩余 ', days: String(Math.floor(left / 86_400)), suffix: ' 天' };
}

// A remaining share as a whole percentage: to nearest, a tie to the even number, as the native side
// rounds the same share in the row's own text (66.5 is "66").
export function wholePercent(share: number): number {
  const floor = Math.floor(share);
  const rest = share - floor;
  if (rest > 0.5) return floor + 1;
  if (rest < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

// A reset time ("resetAt" in seconds): local month, day, two-digit hour and minute on a 24-hour clock.
export function resetTimeText(resetAt: number): string {
  return new Date(resetAt * 1000).toLocaleString('zh-CN', {
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  });
}
