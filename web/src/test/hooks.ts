// What the hook tests of the ChatGPT and Claude Code tab share: a hook rendered beside the view's own busy
// guard, and a form that records what a hook asks of it.
import { act, renderHook } from '@testing-library/react';
import { vi } from 'vitest';
import type { ClientTool } from '../types';
import type { FormValues, StoredKey } from '../views/toolForm';
import { defaultValues } from '../views/useToolForm';
import { type ToolGuard, useToolGuard } from '../views/useToolGuard';

export function renderWithGuard<T>(use: (actions: ToolGuard) => T) {
  return renderHook(() => {
    const actions = useToolGuard();
    return { actions, hook: use(actions) };
  });
}

// The form's side of a hook: `patch` changes what `latest` gives, everything else is only recorded.
export function formStub(tool: ClientTool, values: Partial<FormValues> = {}, storedKey: StoredKey | null = null) {
  const state = { values: { ...defaultValues(tool), ...values }, storedKey };
  return {
    latest: () => state,
    patch: vi.fn((next: Partial<FormValues>) => {
      state.values = { ...state.values, ...next };
    }),
    hideKey: vi.fn(),
    load: vi.fn(),
    reopen: vi.fn(),
    reload: vi.fn(async () => undefined),
  };
}

// Starts `action` (a hook's action that waits on the native side) inside `act`, and gives its promise.
export function started(action: () => Promise<unknown>): Promise<unknown> {
  let running: Promise<unknown> = Promise.resolve();
  act(() => {
    running = action();
  });
  return running;
}
