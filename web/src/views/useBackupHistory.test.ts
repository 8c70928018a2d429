import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { formStub, renderWithGuard, started } from '../test/hooks';
import { CODEX_FILE, inspection } from '../test/views';
import { useBackupHistory } from './useBackupHistory';

const NEWER = { id: 'b2', file: CODEX_FILE, created: '2025-05-02T08:09:10.000Z', kind: 'configure', existed: true, baseUrl: null, keepOfficialLogin: false };
const OLDER = { ...NEWER, id: 'b1', created: '2025-05-01T08:09:10.000Z' };
const PREVIEW = { id: 'b2', file: CODEX_FILE, existed: true, content: 'model = "gpt-6-astra"\n' };
const RESTORED = inspection('codex', { baseUrl: 'https://restored.example/v1' });

function native() {
  return installFakeNative()
    .answer('backups', [NEWER, OLDER])
    .answer('backup_preview', PREVIEW)
    .answer('restore', { file: CODEX_FILE, backupId: 'b3' })
    .answer('delete_backup', { id: 'b2' })
    .answer('inspect', RESTORED);
}

function mount() {
  const form = formStub('codex');
  const opened = vi.fn();
  const client = createToolClient('codex');
  const view = renderWithGuard((actions) => useBackupHistory(client, actions, form, opened));
  return { ...view, form, opened };
}

// With the preview dialog of the newer backup open.
async function withPreview() {
  const mounted = mount();
  await act(() => mounted.result.current.hook.view('b2'));
  expect(mounted.result.current.hook.preview).toEqual(PREVIEW);
  return mounted;
}

describe('useBackupHistory', () => {
  it('opens once the list is loaded, in the order received', async () => {
    const fake = native();
    const { result, opened } = mount();
    await act(() => result.current.hook.open());
    expect(result.current.hook.backups).toEqual([NEWER, OLDER]);
    expect(opened).toHaveBeenCalledTimes(1);
    fake.answer('backups', { not: 'a list' });
    await act(() => result.current.hook.refresh());
    expect(result.current.hook.backups).toEqual([]);
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it('a list that fails stays closed, with the text on the status line', async () => {
    native().fail('backups', '无法读取备份。');
    const { result, opened } = mount();
    await act(() => result.current.hook.open());
    expect(opened).not.toHaveBeenCalled();
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '无法读取备份。' });
  });

  it('"查看" asks for the backup and opens its dialog; closing it forgets it', async () => {
    const fake = native();
    const { result } = await withPreview();
    expect(fake.callsOf('backup_preview')).toEqual([{ id: 'b2', tool: 'codex' }]);
    act(() => result.current.hook.closePreview());
    expect(result.current.hook.preview).toBeNull();
  });

  it.each([
    ['from a row', false],
    ['from the dialog', true],
  ])('a restore %s reloads the list and the form, and shows its warning', async (_, fromDialog) => {
    const fake = native().answer('restore', { file: CODEX_FILE, backupId: 'b3', warning: '旧备份清理失败。' });
    const { result, form } = await withPreview();
    await act(() => result.current.hook.restore('b1', fromDialog));
    expect(fake.callsOf('restore')).toEqual([{ id: 'b1', tool: 'codex' }]);
    expect(fake.count('backups')).toBe(1);
    expect(form.reopen.mock.calls).toEqual([[RESTORED]]);
    expect(result.current.hook.preview).toEqual(fromDialog ? null : PREVIEW);
    expect(result.current.actions.notice).toEqual({ kind: 'error', text: '旧备份清理失败。' });
  });

  it.each([
    ['a restore', 'restore'],
    ['a delete', 'delete_backup'],
  ] as const)('%s declined in the native dialog changes nothing', async (_, command) => {
    const fake = native().answer(command, { canceled: true });
    const { result, form } = await withPreview();
    await act(() => (command === 'restore' ? result.current.hook.restore('b2', true) : result.current.hook.remove('b2')));
    expect(fake.count('backups')).toBe(0);
    expect(fake.count('inspect')).toBe(0);
    expect(form.reopen).not.toHaveBeenCalled();
    expect(result.current.hook.preview).toEqual(PREVIEW);
  });

  it('a delete closes the dialog and reloads the list', async () => {
    const fake = native();
    const { result } = await withPreview();
    fake.answer('backups', [OLDER]);
    await act(() => result.current.hook.remove('b2'));
    expect(fake.callsOf('delete_backup')).toEqual([{ id: 'b2', tool: 'codex' }]);
    expect(result.current.hook.preview).toBeNull();
    expect(result.current.hook.backups).toEqual([OLDER]);
  });

  it.each([
    ['a delete from the dialog', 'delete_backup', true, 'dialog'],
    ['a restore from the dialog', 'restore', true, 'dialog'],
    ['a restore from a row', 'restore', false, 'status'],
  ] as const)('%s that fails shows on the %s line', async (_, command, fromDialog, line) => {
    native().fail(command, '无法移至废纸篓，备份已保留。');
    const { result } = await withPreview();
    await act(() => (command === 'restore' ? result.current.hook.restore('b2', fromDialog) : result.current.hook.remove('b2')));
    expect(result.current.actions.dialogError).toBe(line === 'dialog' ? '无法移至废纸篓，备份已保留。' : null);
    expect(result.current.actions.notice?.text ?? null).toBe(line === 'status' ? '无法移至废纸篓，备份已保留。' : null);
  });

  it('a restore that answers after the view went away reloads nothing', async () => {
    const fake = native().defer('restore');
    const { result, form, unmount } = mount();
    const running = started(() => result.current.hook.restore('b1', false));
    unmount();
    fake.deferred('restore')[0].resolve({ file: CODEX_FILE, backupId: 'b3' });
    await running;
    expect(fake.count('backups')).toBe(0);
    expect(fake.count('inspect')).toBe(0);
    expect(form.reopen).not.toHaveBeenCalled();
  });
});
