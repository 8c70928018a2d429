import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { formStub, renderWithGuard, started, useRecheck } from '../test/hooks';
import { CLAUDE_FILE, CODEX_FILE, inspection, templateStatus } from '../test/views';
import type { ClientTool } from '../types';
import type { FormValues, StoredKey } from './toolForm';
import { useConfigure } from './useConfigure';

const KEY = 'sk-typed-0123456789';
const AFTER = { codex: inspection('codex', { baseUrl: 'https://gw.example/v1', hasKey: true }), claude: inspection('claude', { hasKey: true }) };

function native(tool: ClientTool) {
  return installFakeNative()
    .answer('configure', { file: tool === 'codex' ? CODEX_FILE : CLAUDE_FILE, backupId: 'b1' })
    .answer('incoming', null)
    .answer('inspect', AFTER[tool])
    .answer('check', templateStatus(tool));
}

function mount(tool: ClientTool, values: Partial<FormValues> = {}, storedKey: StoredKey | null = null) {
  const form = formStub(tool, { apiKey: KEY, ...values }, storedKey);
  const versions = { close: vi.fn(), accept: vi.fn() };
  const applied = vi.fn();
  const client = createToolClient(tool);
  const view = renderWithGuard((actions) =>
    useConfigure(client, tool, actions, form, { close: versions.close, recheck: useRecheck(client, versions.accept) }, applied),
  );
  return { ...view, form, versions, applied };
}

describe('useConfigure', () => {
  it.each([
    [
      'ChatGPT: the speed, no mapping',
      'codex',
      { speed: 'fast', channel: 'official', keepOfficialLogin: true },
      { connection: { apiKey: KEY, baseUrl: 'https://gw.example/v1', model: 'gpt-6-astra' }, keepOfficialLogin: true, modelChannel: 'official', speed: 'fast', tool: 'codex' },
    ],
    [
      'ChatGPT without a speed or a picked channel',
      'codex',
      { speed: null },
      { connection: { apiKey: KEY, baseUrl: 'https://gw.example/v1', model: 'gpt-6-astra' }, keepOfficialLogin: false, tool: 'codex' },
    ],
    [
      'Claude Code: the mapping, no speed',
      'claude',
      { speed: 'fast', mapping: { opus: 'claude-opus-4-1', sonnet: '', haiku: '' } },
      { connection: { apiKey: KEY, baseUrl: 'https://gw.example/v1', model: 'gpt-6-astra' }, keepOfficialLogin: false, mapping: { opus: 'claude-opus-4-1', sonnet: null, haiku: null }, tool: 'claude' },
    ],
  ] as const)('"一键配置" sends the form: %s', async (_, tool, values, sent) => {
    const fake = native(tool);
    const { result } = mount(tool, { baseUrl: 'https://gw.example/v1', model: 'gpt-6-astra', ...values } as Partial<FormValues>);
    await act(() => result.current.hook.configure());
    expect(fake.callsOf('configure')).toEqual([sent]);
  });

  it('the stored key goes as the empty text with an address it was not stored for', async () => {
    const fake = native('claude');
    const { result } = mount('claude', { apiKey: 'sk-stored', baseUrl: 'https://other.example' }, { key: 'sk-stored', address: 'https://stored.example' });
    await act(() => result.current.hook.configure());
    expect((fake.callsOf('configure')[0].connection as { apiKey: string }).apiKey).toBe('');
  });

  it('reads "处理中…" while it runs, then runs the steps after a configuration', async () => {
    const fake = native('codex').defer('configure');
    const { result, form, versions, applied } = mount('codex');
    const running = started(() => result.current.hook.configure());
    expect(result.current.hook.configuring).toBe(true);
    expect(fake.count('inspect')).toBe(0);
    await act(async () => {
      fake.deferred('configure')[0].resolve({ file: CODEX_FILE, backupId: 'b1', warning: '旧备份清理失败。' });
      await running;
    });
    expect(result.current.hook.configuring).toBe(false);
    expect(form.patch.mock.calls).toEqual([[{ apiKey: '' }]]);
    expect(form.hideKey).toHaveBeenCalledTimes(1);
    expect(applied).toHaveBeenCalledTimes(1);
    expect(versions.close).toHaveBeenCalledTimes(1);
    expect(form.load.mock.calls).toEqual([[AFTER.codex, true]]);
    expect(fake.callsOf('check')).toEqual([{ selection: null, force: false, tool: 'codex' }]);
    expect(versions.accept.mock.calls).toEqual([[templateStatus('codex')]]);
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '旧备份清理失败。' });
  });

  it('a failed configuration shows its text and leaves the form', async () => {
    native('claude').fail('configure', '配置文件已发生变化，请重新操作。');
    const { result, form, applied } = mount('claude');
    await act(() => result.current.hook.configure());
    expect(result.current.hook.configuring).toBe(false);
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '配置文件已发生变化，请重新操作。' });
    expect(form.patch).not.toHaveBeenCalled();
    expect(applied).not.toHaveBeenCalled();
  });

  it('a configuration that answers after the view went away asks nothing more', async () => {
    const fake = native('codex').defer('configure');
    const { result, form, applied, unmount } = mount('codex');
    const running = started(() => result.current.hook.configure());
    unmount();
    fake.deferred('configure')[0].resolve({ file: CODEX_FILE, backupId: 'b1' });
    await running;
    expect(fake.count('inspect')).toBe(0);
    expect(applied).not.toHaveBeenCalled();
    expect(form.patch).not.toHaveBeenCalled();
  });

  describe('the link check', () => {
    it('asks with the keep flag, keeps the status line, and does nothing more without a link', async () => {
      const fake = native('codex');
      const { result, applied } = mount('codex', { keepOfficialLogin: true });
      act(() => result.current.actions.setNotice({ kind: 'error', text: 'kept' }));
      await act(() => result.current.hook.linkCheck());
      expect(fake.callsOf('incoming')).toEqual([{ keepOfficialLogin: true, tool: 'codex' }]);
      expect(result.current.actions.notice?.text).toBe('kept');
      expect(applied).not.toHaveBeenCalled();
    });

    it('an applied link clears the status line and runs the steps after a configuration', async () => {
      const fake = native('claude').answer('incoming', { file: CLAUDE_FILE, backupId: 'b2' });
      const { result, form, applied } = mount('claude');
      act(() => result.current.actions.setNotice({ kind: 'error', text: 'old' }));
      await act(() => result.current.hook.linkCheck());
      expect(result.current.actions.notice).toBeNull();
      expect(applied).toHaveBeenCalledTimes(1);
      expect(form.load.mock.calls).toEqual([[AFTER.claude, true]]);
      expect(fake.count('check')).toBe(1);
    });

    it('a link error shows on the status line', async () => {
      native('codex').fail('incoming', '配置链接无效，请从网站重新打开。');
      const { result } = mount('codex');
      await act(() => result.current.hook.linkCheck());
      expect(result.current.actions.notice).toEqual({ kind: 'error', text: '配置链接无效，请从网站重新打开。' });
    });

    it('waits for a running action and runs once it ends, with the keep flag as it is then', async () => {
      const fake = native('codex').defer('configure');
      const { result, form } = mount('codex');
      const running = started(() => result.current.hook.configure());
      await act(() => result.current.hook.linkCheck());
      await act(() => result.current.hook.linkCheck());
      expect(fake.count('incoming')).toBe(0);
      form.patch({ keepOfficialLogin: true });
      await act(async () => {
        fake.deferred('configure')[0].reject('失败');
        await running;
      });
      await vi.waitFor(() => expect(fake.callsOf('incoming')).toEqual([{ keepOfficialLogin: true, tool: 'codex' }]));
    });
  });
});
