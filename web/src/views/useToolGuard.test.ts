import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GENERIC_FAILURE } from '../bridge';
import { started } from '../test/hooks';
import { type GuardOptions, type Notice, SUCCESS_MS, useToolGuard } from './useToolGuard';

// An action that waits until the test ends it, with a failure or without.
function held() {
  let settle: (failure?: unknown) => void = () => undefined;
  const action = vi.fn(
    () =>
      new Promise<void>((resolve, reject) => {
        settle = (failure) => (failure === undefined ? resolve() : reject(failure));
      }),
  );
  return { action, settle: (failure?: unknown) => settle(failure) };
}

const failing = (failure: unknown) => async () => {
  throw failure;
};

afterEach(() => vi.useRealTimers());

describe('useToolGuard', () => {
  it('runs one action at a time and counts as busy while it runs', async () => {
    const { result } = renderHook(() => useToolGuard());
    const first = held();
    const second = vi.fn(async () => undefined);
    const running = started(() => result.current.guard(first.action));
    expect(result.current.busy).toBe(true);
    expect(result.current.acting()).toBe(true);
    await act(() => result.current.guard(second));
    expect(second).not.toHaveBeenCalled();
    await act(async () => {
      first.settle();
      await running;
    });
    expect(result.current.busy).toBe(false);
    expect(result.current.acting()).toBe(false);
    await act(() => result.current.guard(second));
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('starts busy and with the status line it is given', () => {
    const notice: Notice = { kind: 'error', text: '配置文件不是有效的 TOML。' };
    const { result } = renderHook(() => useToolGuard(true, notice));
    expect(result.current.busy).toBe(true);
    expect(result.current.notice).toBe(notice);
  });

  it.each<[string, GuardOptions, boolean, keyof ReturnType<typeof useToolGuard>]>([
    ['no sink', {}, false, 'notice'],
    ['the status line', { sink: 'status' }, true, 'notice'],
    ['a dialog that is open', { sink: 'dialog' }, true, 'dialogError'],
    ['a dialog that has closed meanwhile', { sink: 'dialog' }, false, 'notice'],
    ['the file row', { sink: 'file' }, true, 'fileError'],
  ])('a failure with %s shows there', async (_, options, dialogOpen, line) => {
    const { result } = renderHook(() => useToolGuard());
    result.current.dialogShown('backup', dialogOpen);
    await act(() => result.current.guard(failing('配置文件已发生变化，请重新操作。'), options));
    const shown = { notice: result.current.notice?.text ?? null, dialogError: result.current.dialogError, fileError: result.current.fileError };
    for (const [name, text] of Object.entries(shown)) {
      expect([name, text]).toEqual([name, name === line ? '配置文件已发生变化，请重新操作。' : null]);
    }
    if (line === 'notice') expect(result.current.notice?.kind).toBe('error');
  });

  it('a dialog counts as open until the last one of them closes', async () => {
    const { result } = renderHook(() => useToolGuard());
    result.current.dialogShown('login', true);
    result.current.dialogShown('backup', true);
    result.current.dialogShown('backup', false);
    await act(() => result.current.guard(failing('a'), { sink: 'dialog' }));
    expect(result.current.dialogError).toBe('a');
    result.current.dialogShown('login', false);
    await act(() => result.current.guard(failing('b'), { sink: 'dialog' }));
    expect([result.current.dialogError, result.current.notice?.text]).toEqual([null, 'b']);
  });

  it('a failure without a text of its own reads as the generic text', async () => {
    const { result } = renderHook(() => useToolGuard());
    await act(() => result.current.guard(failing(new Error('boom'))));
    expect(result.current.notice).toEqual({ kind: 'error', text: GENERIC_FAILURE });
  });

  it.each<[string, GuardOptions, boolean, boolean]>([
    ['a plain action', {}, false, true],
    ['one that keeps the status line', { keepNotice: true }, true, true],
    ['one of the file row', { sink: 'file' }, false, false],
    ['one of a dialog', { sink: 'dialog' }, false, true],
  ])('%s clears the lines it owns as it starts', async (_, options, noticeKept, fileKept) => {
    const { result } = renderHook(() => useToolGuard());
    result.current.dialogShown('login', true);
    await act(() => result.current.guard(failing('file'), { sink: 'file' }));
    await act(() => result.current.guard(failing('dialog'), { sink: 'dialog' }));
    act(() => result.current.setNotice({ kind: 'info', text: 'status' }));
    await act(() => result.current.guard(async () => undefined, options));
    expect(result.current.notice?.text ?? null).toBe(noticeKept ? 'status' : null);
    // The dialog's error line is cleared by every action.
    expect(result.current.dialogError).toBeNull();
    expect(result.current.fileError).toBe(fileKept ? 'file' : null);
  });

  describe('a task postponed while an action runs', () => {
    it('runs once, when the action ends, and only the last one given', async () => {
      const { result } = renderHook(() => useToolGuard());
      const action = held();
      const older = vi.fn();
      const newer = vi.fn();
      expect(result.current.whenIdle(older)).toBe(false);
      const running = started(() => result.current.guard(action.action));
      expect(result.current.whenIdle(older)).toBe(true);
      expect(result.current.whenIdle(newer)).toBe(true);
      expect(newer).not.toHaveBeenCalled();
      await act(async () => {
        action.settle('failed');
        await running;
      });
      expect(older).not.toHaveBeenCalled();
      expect(newer).toHaveBeenCalledTimes(1);
      await act(() => result.current.guard(async () => undefined));
      expect(newer).toHaveBeenCalledTimes(1);
    });

    it('is dropped by an action that runs its own instead', async () => {
      const { result } = renderHook(() => useToolGuard());
      const task = vi.fn();
      await act(() =>
        result.current.guard(async () => {
          result.current.whenIdle(task);
        }, { postponed: false }),
      );
      await act(() => result.current.guard(async () => undefined));
      expect(task).not.toHaveBeenCalled();
    });

    it('does not run once the view went away', async () => {
      const { result, unmount } = renderHook(() => useToolGuard());
      const action = held();
      const task = vi.fn();
      const running = started(() => result.current.guard(action.action));
      result.current.whenIdle(task);
      unmount();
      action.settle();
      await running;
      expect(task).not.toHaveBeenCalled();
    });
  });

  it('a success text goes after 3 seconds, other texts stay, and a newer text outlives the older timer', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToolGuard());
    act(() => result.current.setNotice({ kind: 'success', text: 'first' }));
    act(() => vi.advanceTimersByTime(SUCCESS_MS - 1));
    expect(result.current.notice?.text).toBe('first');
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.notice).toBeNull();

    act(() => result.current.setNotice({ kind: 'success', text: 'older' }));
    act(() => vi.advanceTimersByTime(SUCCESS_MS - 1));
    act(() => result.current.setNotice({ kind: 'error', text: 'newer' }));
    act(() => vi.advanceTimersByTime(SUCCESS_MS * 2));
    expect(result.current.notice?.text).toBe('newer');
  });
});
