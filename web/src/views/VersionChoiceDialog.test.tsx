import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Installation } from '../types';
import { nativeFor, renderView, templateStatus } from '../test/views';

// These drive the whole view through many steps; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });

const cli: Installation = { id: 'cli', kind: 'cli', runtimeVersion: '0.153.4' };
const desktop: Installation = { id: 'desktop:a', kind: 'desktop', runtimeVersion: '0.150.0', appVersion: '26.901.51231' };
const two = { installations: [cli, desktop], selection: { mode: 'installed' as const, id: 'cli' } };

async function openDialog(status: Parameters<typeof nativeFor>[2] = two) {
  const fake = nativeFor('codex', {}, status);
  const user = userEvent.setup(vi.isFakeTimers() ? { advanceTimers: vi.advanceTimersByTime } : {});
  await renderView('codex', fake);
  await user.click(screen.getByRole('button', { name: '更多设置' }));
  await user.click(screen.getByRole('button', { name: '选择 ChatGPT 版本' }));
  const dialog = screen.getByRole('dialog', { name: '选择 ChatGPT 版本' });
  return { fake, user, dialog };
}

async function choose(user: ReturnType<typeof userEvent.setup>, dialog: HTMLElement, label: string) {
  await user.click(within(dialog).getByRole('button', { name: '使用的 ChatGPT' }));
  await user.click(screen.getByRole('option', { name: label }));
}

const line = (dialog: HTMLElement) => dialog.querySelector('.dialog-line')?.textContent;

const last = <T,>(list: T[]): T | undefined => list[list.length - 1];

afterEach(() => vi.useRealTimers());

describe('VersionChoiceDialog', () => {
  it('lists the installations and the manual entry, preselecting the selection', async () => {
    const { dialog, user } = await openDialog();
    expect(within(dialog).getByRole('button', { name: '关闭版本选择' })).toBeTruthy();
    const select = within(dialog).getByRole('button', { name: '使用的 ChatGPT' });
    expect(select.textContent).toBe('Codex CLI · 0.153.4');
    await user.click(select);
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual([
      'Codex CLI · 0.153.4',
      '桌面版 26.901.51231 · 内核 0.150.0',
      '手动输入版本',
    ]);
    expect(line(dialog)).toBe('版本已匹配。');
  });

  it('opens the menu inside the dialog for every pick, not only the first', async () => {
    const { dialog, user } = await openDialog();
    for (const label of ['手动输入版本', '桌面版 26.901.51231 · 内核 0.150.0', 'Codex CLI · 0.153.4']) {
      await user.click(within(dialog).getByRole('button', { name: '使用的 ChatGPT' }));
      const option = await screen.findByRole('option', { name: label });
      // A menu outside the modal dialog would sit under it, unseen and out of reach.
      expect(option.closest('dialog')).toBe(dialog);
      await user.click(option);
      await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
    }
    expect(within(dialog).getByRole('button', { name: '使用的 ChatGPT' }).textContent).toBe('Codex CLI · 0.153.4');
  });

  it('shows "未检测到可用版本" when nothing can be chosen', async () => {
    const { dialog } = await openDialog({
      installations: [{ id: 'cli', kind: 'cli', runtimeVersion: null }],
      selection: { mode: 'auto' },
      needsSelection: true,
    });
    expect(within(dialog).getByRole('button', { name: '使用的 ChatGPT' }).textContent).toBe('未检测到可用版本');
    expect(line(dialog)).toBe('暂无匹配模板，请选择其他版本。');
  });

  it.each([
    ['a match needing a selection', (d: { resolve: (v: unknown) => void }) => d.resolve(templateStatus('codex', { ...two, needsSelection: true })), '暂无匹配模板，请选择其他版本。'],
    ['a matched version', (d: { resolve: (v: unknown) => void }) => d.resolve(templateStatus('codex', two)), '版本已匹配。'],
    ['a failure with a text', (d: { reject: (t: string) => void }) => d.reject('请选择有效的已安装版本。'), '请选择有效的已安装版本。'],
    ['a failure without one', (d: { reject: (t: unknown) => void }) => d.reject({} as unknown as string), '版本匹配失败，请重试。'],
  ])('status line after %s', async (_, settle, text) => {
    const { fake, user, dialog } = await openDialog();
    fake.defer('check');
    await choose(user, dialog, '桌面版 26.901.51231 · 内核 0.150.0');
    expect(fake.deferred('check')[0].args).toEqual({ selection: { mode: 'installed', id: 'desktop:a' }, force: true, tool: 'codex' });
    expect(line(dialog)).toBe('正在匹配…');
    await act(async () => settle(fake.deferred('check')[0] as never));
    await waitFor(() => expect(line(dialog)).toBe(text));
  });

  it('holds answers back while open, and a newer match voids older answers', async () => {
    const { fake, user, dialog } = await openDialog();
    fake.defer('check');
    await choose(user, dialog, '桌面版 26.901.51231 · 内核 0.150.0');
    await choose(user, dialog, 'Codex CLI · 0.153.4');
    const [older, newer] = fake.deferred('check');
    const version = (v: string) => templateStatus('codex', { ...two, template: { id: 'codex', version: v, digest: v } });
    await act(async () => newer.resolve(version('2.0.0')));
    await act(async () => older.resolve(version('9.9.9')));
    expect(line(dialog)).toBe('版本已匹配。');
    // Still the old template in the row under the dialog.
    expect(screen.getByText('配置模板：当前 v1.2.0 · 最新 v1.2.0')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '关闭版本选择' }));
    expect(screen.getByText('配置模板：当前 v2.0.0 · 最新 v1.2.0')).toBeTruthy();
  });

  it('matches typed versions 400 ms after the last keystroke, at once on Enter', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fake, user, dialog } = await openDialog();
    fake.defer('check');
    await choose(user, dialog, '手动输入版本');
    await user.click(within(dialog).getByRole('radio', { name: 'ChatGPT 桌面版' }));
    const runtime = within(dialog).getByLabelText('内核版本') as HTMLInputElement;
    expect(runtime.placeholder).toBe('例如 0.153.4');
    expect(runtime.maxLength).toBe(100);
    const app = within(dialog).getByLabelText('桌面版应用版本（可选）') as HTMLInputElement;
    expect([app.placeholder, app.maxLength]).toEqual(['例如 26.901.51231', 64]);
    const matches = () => fake.callsOf('check').filter((args) => args.force);
    await user.type(runtime, ' 0.150.0 ');
    expect(matches()).toEqual([]);
    await act(async () => vi.advanceTimersByTime(400));
    expect(matches()).toEqual([
      { selection: { mode: 'manual', kind: 'desktop', runtimeVersion: '0.150.0' }, force: true, tool: 'codex' },
    ]);
    await user.type(app, '26.1{Enter}');
    expect(last(fake.deferred('check'))?.args.selection).toEqual({
      mode: 'manual',
      kind: 'desktop',
      runtimeVersion: '0.150.0',
      appVersion: '26.1',
    });
  });

  it('a failed match keeps "一键配置" disabled and asks for a match until one succeeds', async () => {
    const { fake, user, dialog } = await openDialog();
    await user.click(screen.getByRole('button', { name: '关闭版本选择' }));
    await user.type(screen.getByLabelText('API 密钥'), 'sk-0123456789abcdef');
    await waitFor(() => expect((screen.getByRole('button', { name: '一键配置' }) as HTMLButtonElement).disabled).toBe(false));
    await user.click(screen.getByRole('button', { name: '选择 ChatGPT 版本' }));
    fake.fail('check', '请输入有效的 Codex CLI 版本。');
    await choose(user, screen.getByRole('dialog', { name: '选择 ChatGPT 版本' }), '手动输入版本');
    await user.type(screen.getByLabelText('Codex CLI 版本'), 'x{Enter}');
    await waitFor(() => expect(line(screen.getByRole('dialog'))).toBe('请输入有效的 Codex CLI 版本。'));
    await user.click(screen.getByRole('button', { name: '关闭版本选择' }));
    expect(dialog.isConnected).toBe(false);
    expect(screen.getByRole('alert').textContent).toContain('请完成版本匹配。');
    expect((screen.getByRole('button', { name: '一键配置' }) as HTMLButtonElement).disabled).toBe(true);

    fake.answer('check', templateStatus('codex', two));
    await user.click(screen.getByRole('button', { name: '选择版本' }));
    await choose(user, screen.getByRole('dialog', { name: '选择 ChatGPT 版本' }), '桌面版 26.901.51231 · 内核 0.150.0');
    await user.click(screen.getByRole('button', { name: '关闭版本选择' }));
    await waitFor(() => expect((screen.getByRole('button', { name: '一键配置' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByText('请完成版本匹配。')).toBeNull();
  });

  it('the template update button follows the status', async () => {
    const fake = nativeFor('codex', {}, { templateUpdateAvailable: true, latestTemplate: { id: 'codex', version: '1.3.0', digest: 'd2' } });
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.click(screen.getByRole('button', { name: '更多设置' }));
    const button = screen.getByRole('button', { name: '更新配置模板，有可用更新' });
    expect(button.getAttribute('title')).toBe('更新配置模板与预览');
    fake.answer('update_template', templateStatus('codex', { template: { id: 'codex', version: '1.3.0', digest: 'd2' } }));
    await user.click(button);
    await waitFor(() => expect(screen.getByText('配置模板：当前 v1.3.0 · 最新 v1.2.0')).toBeTruthy());
    const idle = screen.getByRole('button', { name: '更新配置模板' });
    expect([idle.getAttribute('title'), (idle as HTMLButtonElement).disabled]).toEqual(['暂无可用的配置模板更新', true]);
    // The new digest asks for a new preview.
    await waitFor(() => expect(fake.count('preview')).toBeGreaterThanOrEqual(2));
  });
});
