// What the hook tests of the ChatGPT and Claude Code tab share: a hook rendered beside the view's own busy
// guard, a form that records what a hook asks of it, and the version match's recheck.
import { act, renderHook } from '@testing-library/react';
import { vi } from 'vitest';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ClientTool, TemplateStatus } from '../types';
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

// The version match's recheck as the view runs it: the unforced check, its answer handed to `accept`
// while the hook is mounted.
export function useRecheck(client: ToolClient, accept: (next: TemplateStatus) => void): () => Promise<void> {
  const live = useLive();
  return async () => {
    const checked = await client.check(null, false);
    if (live.current) accept(checked);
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
