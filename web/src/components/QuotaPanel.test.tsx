import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { resetQuotaCache } from '../quota';
import { type FakeNative, installFakeNative } from '../test/fakeNative';
import type { Inspection } from '../types';
import { QuotaPanel } from './QuotaPanel';

const inspection: Inspection = { file: '/h/.claude/settings.json', baseUrl: 'https://gw.test', apiKey: 'sk-a', hasKey: true };
const now = Date.UTC(2026, 0, 10, 12, 0, 0);
const quota = {
  channel: 'api',
  rows: [
    { label: '余额', value: '$2.50' },
    { label: '密钥余额', value: '不限' },
  ],
  groups: [
    {
      id: 1,
      title: '月度套餐',
      expiresAt: now / 1000 + 3 * 86_400 + 100,
      rows: [
        { label: '5 小时额度', value: '$1.50 / $10.00', remaining: 72.6, resetAt: now / 1000 + 3600, resetPending: false },
        { label: '每周额度', value: '不限额', remaining: null, resetAt: null, resetPending: true },
      ],
    },
    { id: 2, title: '加油包', expiresAt: now / 1000 + 600, rows: [] },
  ],
};

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
const advance = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

function panel(fake: FakeNative, shown: Inspection | null = inspection) {
  void fake;
  return render(<QuotaPanel client={createToolClient('claude')} inspection={shown} />);
}

function setVisible(visible: boolean) {
  Object.defineProperty(document, 'visibilityState', { value: visible ? 'visible' : 'hidden', configurable: true });
}
function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { value: online, configurable: true });
}

describe('QuotaPanel', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now });
    resetQuotaCache();
    setVisible(true);
    setOnline(true);
  });
  afterEach(() => vi.useRealTimers());

  it('shows the rows, the groups toggle and, expanded, each group with its expiry and windows', async () => {
    const fake = installFakeNative().answer('quota', quota);
    panel(fake);
    await flush();
    expect(fake.callsOf('quota')).toEqual([{ channel: 'api', tool: 'claude' }]);
    const region = screen.getByRole('region', { name: 'API 额度' });
    expect(region.textContent).toContain('余额$2.50');
    expect(region.textContent).toContain('密钥余额不限');
    const refresh = screen.getByRole('button', { name: '刷新API 额度' });
    expect(refresh.getAttribute('title')).toBe('刷新');
    const toggle = screen.getByRole('button', { name: '生效套餐 2' });
    expect(toggle.textContent).toBe('生效套餐2');
    fireEvent.click(toggle);
    const details = screen.getByRole('region', { name: 'API 额度详情' });
    expect(details.textContent).toContain('月度套餐剩余 3 天');
    expect(details.textContent).toContain('加油包剩余不足 1 天');
    const windows = within(details).getAllByRole('listitem');
    expect(windows[0].textContent).toMatch(/^5 小时额度剩余 73%\d+\/\d+ \d\d:\d\d 重置\$1\.50 \/ \$10\.00$/);
    expect(within(windows[0]).getByTitle('$1.50 / $10.00').textContent).toBe('剩余 73%');
    expect(within(windows[0]).getByRole('meter').getAttribute('aria-valuenow')).toBe('72.6');
    expect(windows[1].textContent).toBe('每周额度不限额等待额度重置');
    expect(within(windows[1]).queryByRole('meter')).toBeNull();
  });

  it('cuts outside names without a break point inside their rows, whole in their tooltips, the values apart', async () => {
    const long = 'W'.repeat(20_000);
    const fake = installFakeNative().answer('quota', {
      channel: 'api',
      rows: [{ label: '余额', value: '$2.50' }],
      groups: [{ id: 1, title: long, expiresAt: null, rows: [{ label: long, value: '$3 / $10', remaining: 30, resetAt: null, resetPending: false }] }],
    });
    panel(fake);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '生效套餐 1' }));
    const details = screen.getByRole('region', { name: 'API 额度详情' });
    const named = within(details).getAllByTitle(long);
    expect(named.map((element) => element.className)).toEqual(['quota-group-title clip', 'clip']);
    // The value is an element of its own beside the name, never inside the part that is cut.
    const remaining = within(details).getByText('剩余 30%');
    expect(remaining.className).toBe('quota-remaining');
    expect(named[1].contains(remaining)).toBe(false);
    expect(named[1].parentElement).toBe(remaining.parentElement);
  });

  it.each([
    ['no key', { ...inspection, hasKey: false }],
    ['no address', { ...inspection, baseUrl: null }],
    ['no Inspection', null],
  ])('is not shown and asks nothing with %s', async (_, shown) => {
    const fake = installFakeNative().answer('quota', quota);
    panel(fake, shown);
    await flush();
    expect(fake.count('quota')).toBe(0);
    expect(screen.queryByRole('region')).toBeNull();
  });

  it.each([
    ['no rows and no groups with rows', { channel: 'api', rows: [], groups: [{ id: 1, title: 't', expiresAt: 0, rows: [] }] }],
    ['another channel', { ...quota, channel: 'official' }],
    ['rows not a list', { channel: 'api', rows: null }],
  ])('shows nothing for %s', async (_, answer) => {
    const fake = installFakeNative().answer('quota', answer);
    panel(fake);
    await flush();
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('retries after 5, 15 and 30 seconds and then stops; focus retries at once and restarts the schedule', async () => {
    const fake = installFakeNative().fail('quota', '额度查询失败，请稍后刷新。');
    panel(fake);
    await flush();
    expect(fake.count('quota')).toBe(1);
    await advance(4_999);
    expect(fake.count('quota')).toBe(1);
    await advance(1);
    expect(fake.count('quota')).toBe(2);
    await advance(15_000);
    expect(fake.count('quota')).toBe(3);
    await advance(30_000);
    expect(fake.count('quota')).toBe(4);
    await advance(600_000);
    expect(fake.count('quota')).toBe(4);
    expect(screen.queryByRole('region')).toBeNull(); // errors are never shown
    await act(async () => window.dispatchEvent(new Event('focus')));
    await flush();
    expect(fake.count('quota')).toBe(5);
    await advance(5_000);
    expect(fake.count('quota')).toBe(6);
  });

  it('skips timed retries while hidden or offline, and retries when visible or online again', async () => {
    const fake = installFakeNative().fail('quota', 'x');
    panel(fake);
    await flush();
    setVisible(false);
    await advance(5_000);
    expect(fake.count('quota')).toBe(1);
    await act(async () => document.dispatchEvent(new Event('visibilitychange'))); // still hidden
    expect(fake.count('quota')).toBe(1);
    setVisible(true);
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    await flush();
    expect(fake.count('quota')).toBe(2);
    setOnline(false);
    await advance(5_000);
    expect(fake.count('quota')).toBe(2);
    setOnline(true);
    await act(async () => window.dispatchEvent(new Event('online')));
    await flush();
    expect(fake.count('quota')).toBe(3);
  });

  it('a success resets the schedule and shows the data', async () => {
    const fake = installFakeNative().sequence('quota', () => { throw 'x'; }, quota);
    panel(fake);
    await flush();
    await advance(5_000);
    expect(screen.getByRole('region', { name: 'API 额度' })).toBeTruthy();
    await advance(600_000);
    expect(fake.count('quota')).toBe(2);
  });

  it('reuses settled data and a running request of the same identity; refresh forces a new one', async () => {
    const fake = installFakeNative().defer('quota');
    const first = panel(fake);
    panel(fake);
    await flush();
    expect(fake.count('quota')).toBe(1);
    await act(async () => fake.deferred('quota')[0].resolve(quota));
    first.unmount();
    await flush();
    panel(fake);
    await flush();
    expect(fake.count('quota')).toBe(1);
    const refresh = screen.getAllByRole('button', { name: '刷新API 额度' })[0] as HTMLButtonElement;
    fireEvent.click(refresh);
    await flush();
    expect(fake.count('quota')).toBe(2);
    expect(refresh.disabled).toBe(true);
    // The old result of the same identity stays until the new one settles.
    expect(screen.getAllByRole('region', { name: 'API 额度' }).length).toBeGreaterThan(0);
    await act(async () => fake.deferred('quota')[1].resolve({ ...quota, rows: [{ label: '余额', value: '$9.00' }] }));
    await flush();
    expect(screen.getAllByRole('region', { name: 'API 额度' })[0].textContent).toContain('$9.00');
  });

  it('asks afresh for a new identity and never shows the old result for it; the groups collapse', async () => {
    const fake = installFakeNative().defer('quota');
    const view = panel(fake);
    await act(async () => fake.deferred('quota')[0].resolve(quota));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '生效套餐 2' }));
    expect(screen.getByRole('region', { name: 'API 额度详情' })).toBeTruthy();
    view.rerender(<QuotaPanel client={createToolClient('claude')} inspection={{ ...inspection, apiKey: 'sk-b' }} />);
    await flush();
    expect(fake.count('quota')).toBe(2);
    expect(screen.queryByRole('region')).toBeNull();
    await act(async () => fake.deferred('quota')[1].resolve(quota));
    await flush();
    expect(screen.getByRole('region', { name: 'API 额度' })).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'API 额度详情' })).toBeNull();
  });
});
