// The remaining quota of the stored gateway account, under the configuration form. It retries a failed
// lookup after 5, 15 and 30 seconds (only while the page is visible and online), and at once on the
// online event, a window focus or a visibility change; it never shows an error.
import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { ChevronDown, RefreshCw } from 'lucide-react';
import type { ToolClient } from '../client';
import { type QuotaResult, cachedQuota, expiryText, quotaIdentity, requestQuota, resetTimeText, wholePercent } from '../quota';
import type { Inspection, Quota, QuotaGroup, QuotaRow } from '../types';

export const RETRY_DELAYS_MS = [5_000, 15_000, 30_000];

export interface QuotaPanelProps {
  client: ToolClient;
  inspection: Inspection | null;
}

function canRetry(): boolean {
  return document.visibilityState !== 'hidden' && navigator.onLine !== false;
}

function dataOf(result: QuotaResult | null): Quota | null {
  return result && 'data' in result ? result.data : null;
}

function hasContent(quota: Quota | null): quota is Quota {
  if (!quota) return false;
  return quota.rows.length > 0 || (quota.groups ?? []).some((group) => Array.isArray(group.rows) && group.rows.length > 0);
}

// An outside name cut to one line with an ellipsis, whole in its tooltip. The text sits in an element of
// its own inside the cut box (so tools that read the visible text still find it).
function Clipped({ text, className }: { text: string; className?: string }) {
  return (
    <span className={className ? `${className} clip` : 'clip'} title={text || undefined}>
      <span>{text}</span>
    </span>
  );
}

function GroupRow({ row }: { row: QuotaRow }) {
  const remaining = typeof row.remaining === 'number' ? Math.min(100, Math.max(0, row.remaining)) : null;
  let footer = '';
  if (row.resetPending === true) footer = '等待额度重置';
  else if (typeof row.resetAt === 'number') footer = `${resetTimeText(row.resetAt)} 重置`;
  return (
    <li className="quota-window">
      <div className="quota-window-head">
        <Clipped text={row.label} />
        {remaining !== null ? (
          <span className="quota-remaining" title={row.value}>
            剩余 {wholePercent(remaining)}%
          </span>
        ) : (
          <span className="quota-window-value">{row.value}</span>
        )}
      </div>
      {remaining !== null && (
        <div className="quota-meter" role="meter" aria-label={row.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={remaining}>
          <span className="quota-meter-fill" style={{ width: `${remaining}%` }} />
        </div>
      )}
      <div className="quota-window-foot">
        <span>{footer}</span>
        {remaining !== null && <span className="quota-amount">{row.value}</span>}
      </div>
    </li>
  );
}

function Group({ group, now }: { group: QuotaGroup; now: number }) {
  const expiry = typeof group.expiresAt === 'number' ? expiryText(group.expiresAt, now) : null;
  return (
    <section className="quota-group">
      <header className="quota-group-head">
        <Clipped className="quota-group-title" text={typeof group.title === 'string' ? group.title : ''} />
        {expiry && (
          <span className="quota-expiry">
            {expiry.prefix}
            {expiry.days !== null && <strong>{expiry.days}</strong>}
            {expiry.suffix}
          </span>
        )}
      </header>
      <ul className="quota-windows">
        {(Array.isArray(group.rows) ? group.rows : []).map((row, index) => (
          <GroupRow key={index} row={row} />
        ))}
      </ul>
    </section>
  );
}

export function QuotaPanel({ client, inspection }: QuotaPanelProps) {
  const shown = inspection !== null && inspection.hasKey === true && typeof inspection.baseUrl === 'string' && inspection.baseUrl !== '';
  const identity = shown ? quotaIdentity(inspection) : null;
  const [result, setResult] = useState<QuotaResult | null>(() => (identity ? cachedQuota(client.tool, identity) : null));
  const [loading, setLoading] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const attempt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);
  const cachedIdentity = useRef(identity);

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const request = useCallback(
    async (force: boolean) => {
      if (!identity) return;
      clearTimer();
      setLoading(true);
      const outcome = await requestQuota(client, identity, force);
      if (!live.current || cachedIdentity.current !== identity) return;
      setLoading(false);
      setResult(outcome);
      if ('data' in outcome) {
        attempt.current = 0;
        return;
      }
      const delay = RETRY_DELAYS_MS[attempt.current];
      attempt.current += 1;
      if (delay === undefined) return;
      timer.current = setTimeout(() => {
        timer.current = null;
        if (canRetry()) void request(false);
      }, delay);
    },
    [client, identity],
  );

  // A new identity: a fresh lookup, the groups collapsed, the schedule from the start.
  useEffect(() => {
    live.current = true;
    cachedIdentity.current = identity;
    attempt.current = 0;
    setExpanded(false);
    setResult(identity ? cachedQuota(client.tool, identity) : null);
    void request(false);
    return () => {
      live.current = false;
      clearTimer();
    };
  }, [client, identity, request]);

  // Coming back (online, focus, visible) retries at once and restarts the schedule.
  useEffect(() => {
    const again = () => {
      if (!canRetry()) return;
      attempt.current = 0;
      void request(false);
    };
    window.addEventListener('online', again);
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', again);
    return () => {
      window.removeEventListener('online', again);
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', again);
    };
  }, [request]);

  const quota = dataOf(result);
  if (!shown || !hasContent(quota)) return null;
  const groups = (quota.groups ?? []).filter((group) => group && typeof group === 'object');
  const now = Date.now();
  return (
    <section className="card quota-panel" aria-label="API 额度">
      <div className="quota-head">
        <div className="quota-rows">
          {quota.rows.map((row, index) => (
            <Fragment key={index}>
              <span className="quota-row">
                <span className="quota-label">{row.label}</span>
                <strong className="quota-value">{row.value}</strong>
              </span>
            </Fragment>
          ))}
        </div>
        <div className="quota-actions">
          {groups.length > 0 && (
            <button
              type="button"
              className="button quota-toggle"
              aria-label={`生效套餐 ${groups.length}`}
              aria-expanded={expanded}
              aria-controls="quota-details"
              onClick={() => setExpanded((open) => !open)}
            >
              <span>生效套餐</span>
              <span className="quota-count">{groups.length}</span>
              <ChevronDown size={14} aria-hidden="true" className={expanded ? 'flip' : undefined} />
            </button>
          )}
          <button
            type="button"
            className="plain-button icon-button"
            aria-label="刷新API 额度"
            title="刷新"
            disabled={loading}
            onClick={() => {
              attempt.current = 0;
              void request(true);
            }}
          >
            <RefreshCw size={14} aria-hidden="true" className={loading ? 'spinning' : undefined} />
          </button>
        </div>
      </div>
      {expanded && (
        <div id="quota-details" className="quota-details" role="region" aria-label="API 额度详情">
          {groups.map((group, index) => (
            <Group key={String(group.id ?? index)} group={group} now={now} />
          ))}
        </div>
      )}
    </section>
  );
}
