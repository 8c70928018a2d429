import { act } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { renderWithGuard, started } from '../test/hooks';
import { templateStatus } from '../test/views';
import type { Selection, TemplateStatus } from '../types';
import { MATCH_DELAY_MS, useVersionMatch } from './useVersionMatch';

const version = (v: string): TemplateStatus => templateStatus('codex', { template: { id: 'codex', version: v, digest: v } });
const INITIAL = version('1.0.0');
const DESKTOP: Selection = { mode: 'installed', id: 'desktop:a' };
const CLI: Selection = { mode: 'installed', id: 'cli' };

function mount(initial: TemplateStatus | null = INITIAL) {
  const client = createToolClient('codex');
  return renderWithGuard((actions) => useVersionMatch(client, actions.guard, initial));
}

afterEach(() => vi.useRealTimers());

describe('useVersionMatch', () => {
  it('an answer takes effect at once while the dialog is closed, and is held back while it is open', () => {
    const { result } = mount();
    act(() => result.current.hook.accept(version('2.0.0')));
    expect(result.current.hook.status).toEqual(version('2.0.0'));

    act(() => result.current.hook.openDialog());
    expect([result.current.hook.open, result.current.hook.isOpen()]).toEqual([true, true]);
    act(() => result.current.hook.accept(version('3.0.0')));
    act(() => result.current.hook.accept(version('4.0.0')));
    expect(result.current.hook.status).toEqual(version('2.0.0'));
    expect(result.current.hook.effective).toEqual(version('4.0.0'));

    act(() => result.current.hook.close());
    expect([result.current.hook.open, result.current.hook.isOpen()]).toEqual([false, false]);
    expect(result.current.hook.status).toEqual(version('4.0.0'));
    expect(result.current.hook.effective).toEqual(version('4.0.0'));
  });

  it('closing without a held answer keeps the status', () => {
    const { result } = mount();
    act(() => result.current.hook.openDialog());
    act(() => result.current.hook.close());
    expect(result.current.hook.status).toBe(INITIAL);
  });

  it('an installation matches at once with a forced check; the answer ends the pending match', async () => {
    const fake = installFakeNative().defer('check');
    const { result } = mount();
    act(() => result.current.hook.match(DESKTOP, true));
    expect(fake.callsOf('check')).toEqual([{ selection: DESKTOP, force: true, tool: 'codex' }]);
    expect([result.current.hook.pending, result.current.hook.error]).toEqual([true, null]);
    await act(async () => fake.deferred('check')[0].resolve(version('2.0.0')));
    expect(result.current.hook.pending).toBe(false);
    expect(result.current.hook.status).toEqual(version('2.0.0'));
  });

  it('typed versions match 400 ms after the last change, once', async () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('check', version('2.0.0'));
    const { result } = mount();
    const manual = (runtimeVersion: string): Selection => ({ mode: 'manual', kind: 'cli', runtimeVersion });
    act(() => result.current.hook.match(manual('0.1'), false));
    act(() => vi.advanceTimersByTime(MATCH_DELAY_MS - 1));
    act(() => result.current.hook.match(manual('0.15'), false));
    act(() => vi.advanceTimersByTime(MATCH_DELAY_MS - 1));
    expect(fake.count('check')).toBe(0);
    expect(result.current.hook.pending).toBe(true);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.callsOf('check')).toEqual([{ selection: manual('0.15'), force: true, tool: 'codex' }]);
    expect(result.current.hook.pending).toBe(false);
  });

  it('a newer match voids the answers of older ones', async () => {
    const fake = installFakeNative().defer('check');
    const { result } = mount();
    act(() => result.current.hook.match(DESKTOP, true));
    act(() => result.current.hook.match(CLI, true));
    const [older, newer] = fake.deferred('check');
    await act(async () => older.resolve(version('9.9.9')));
    expect([result.current.hook.pending, result.current.hook.status]).toEqual([true, INITIAL]);
    await act(async () => older.reject('请选择有效的已安装版本。'));
    expect(result.current.hook.error).toBeNull();
    await act(async () => newer.resolve(version('2.0.0')));
    expect([result.current.hook.pending, result.current.hook.status]).toEqual([false, version('2.0.0')]);
  });

  it.each([
    ['its text', '请输入有效的 Codex CLI 版本。', '请输入有效的 Codex CLI 版本。'],
    ['the fallback', { not: 'a text' }, '版本匹配失败，请重试。'],
  ])('a failed match shows %s and stays pending; the next match clears it', async (_, failure, shown) => {
    const fake = installFakeNative().defer('check');
    const { result } = mount();
    act(() => result.current.hook.match(DESKTOP, true));
    await act(async () => fake.deferred('check')[0].reject(failure as string));
    expect([result.current.hook.pending, result.current.hook.error]).toEqual([true, shown]);
    act(() => result.current.hook.match(CLI, true));
    expect(result.current.hook.error).toBeNull();
  });

  it('a match waiting for its delay is not sent once the view went away', () => {
    vi.useFakeTimers();
    const fake = installFakeNative().answer('check', version('2.0.0'));
    const { result, unmount } = mount();
    act(() => result.current.hook.match({ mode: 'manual', kind: 'cli', runtimeVersion: '0.1' }, false));
    unmount();
    vi.advanceTimersByTime(MATCH_DELAY_MS * 2);
    expect(fake.count('check')).toBe(0);
  });

  it('a recheck asks again unforced and takes the answer; a failure is left to its caller', async () => {
    const fake = installFakeNative().answer('check', version('2.0.0'));
    const { result } = mount();
    await act(() => result.current.hook.recheck());
    expect(fake.callsOf('check')).toEqual([{ selection: null, force: false, tool: 'codex' }]);
    expect(result.current.hook.status).toEqual(version('2.0.0'));
    fake.fail('check', '无法获取配置模板。');
    await expect(result.current.hook.recheck()).rejects.toBe('无法获取配置模板。');
  });

  it('"更新配置模板" runs in the busy guard; its answer is held back by an open dialog like any other', async () => {
    const fake = installFakeNative().defer('update_template');
    const { result } = mount();
    act(() => result.current.hook.openDialog());
    const running = started(() => result.current.hook.updateTemplate());
    expect(result.current.actions.busy).toBe(true);
    await act(async () => {
      fake.deferred('update_template')[0].resolve(version('1.3.0'));
      await running;
    });
    expect(result.current.actions.busy).toBe(false);
    expect(result.current.hook.status).toBe(INITIAL);
    act(() => result.current.hook.close());
    expect(result.current.hook.status).toEqual(version('1.3.0'));
  });

  it('a failed template update shows on the status line', async () => {
    installFakeNative().fail('update_template', '无法获取配置模板。');
    const { result } = mount(null);
    await act(() => result.current.hook.updateTemplate());
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '无法获取配置模板。' });
    expect(result.current.hook.status).toBeNull();
  });
});
