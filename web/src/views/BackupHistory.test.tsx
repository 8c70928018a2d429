import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_CODEX_ADDRESS } from '../gateways';
import { CODEX_FILE, inspection, nativeFor, renderView } from '../test/views';
import { backupDate } from './toolForm';

// These drive the whole view through many steps; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });

const NEWER = { id: 'b2', file: CODEX_FILE, created: '2025-05-02T08:09:10.000Z', kind: 'configure', existed: true, baseUrl: 'https://gw.example/v1', keepOfficialLogin: true };
const OLDER = { id: 'b1', file: CODEX_FILE, created: '2025-05-01T08:09:10.000Z', kind: 'configure', existed: false, baseUrl: null, keepOfficialLogin: false };

function preview(extra: Record<string, unknown> = {}) {
  return { id: 'b2', file: CODEX_FILE, created: NEWER.created, kind: 'configure', existed: true, baseUrl: 'https://gw.example/v1', keepOfficialLogin: true, model: 'gpt-6-astra', content: 'model = "gpt-6-astra"\n', ...extra };
}

async function openHistory(list: unknown[] = [NEWER, OLDER]) {
  const fake = nativeFor('codex', { baseUrl: 'https://gw.example/v1', hasKey: true, apiKey: 'sk-stored' }).answer('backups', list);
  const user = userEvent.setup();
  await renderView('codex', fake);
  await user.click(screen.getByRole('button', { name: '设置' }));
  await user.click(screen.getByRole('button', { name: '历史备份' }));
  await screen.findByRole('heading', { name: '历史备份' });
  return { fake, user };
}

const rows = () => [...document.querySelectorAll('.history-row')] as HTMLElement[];

describe('the backup history', () => {
  it('lists the backups in the order received under the empty drag row', async () => {
    await openHistory();
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(screen.queryByRole('button', { name: '设置' })).toBeNull();
    expect(screen.getByText('保留最近 10 份备份，可查看或还原历史配置。')).toBeTruthy();
    expect(rows().map((row) => row.querySelector('.history-date')?.textContent)).toEqual([backupDate(NEWER.created), backupDate(OLDER.created)]);
    expect(within(rows()[0]).getByText('保留官方登录')).toBeTruthy();
    expect(within(rows()[0]).getByText('https://gw.example/v1')).toBeTruthy();
    expect(within(rows()[1]).queryByText('保留官方登录')).toBeNull();
    expect(within(rows()[1]).getAllByRole('button').map((button) => button.textContent)).toEqual(['查看', '还原']);
  });

  it('reads "暂无备份" without backups, "刷新" reloads, "返回配置" goes back', async () => {
    const { fake, user } = await openHistory([]);
    expect(screen.getByText('暂无备份')).toBeTruthy();
    fake.answer('backups', [OLDER]);
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: '返回配置' }));
    expect(screen.getByRole('tablist')).toBeTruthy();
  });

  it.each([
    ['the redacted content', preview(), (dialog: HTMLElement) => within(dialog).getByLabelText('历史配置内容').textContent === 'model = "gpt-6-astra"\n'],
    ['an empty file', preview({ content: '' }), (dialog: HTMLElement) => within(dialog).queryByText('（空配置文件）') !== null],
    [
      'a file that did not exist',
      preview({ existed: false, content: null, baseUrl: null, keepOfficialLogin: false }),
      (dialog: HTMLElement) => within(dialog).queryByText('配置前文件不存在，还原将移除当前配置文件。') !== null,
    ],
  ])('"查看" opens the dialog with %s', async (_, shown, check) => {
    const { fake, user } = await openHistory();
    fake.answer('backup_preview', shown);
    await user.click(within(rows()[0]).getByRole('button', { name: '查看' }));
    const dialog = await screen.findByRole('dialog', { name: '历史配置' });
    expect(fake.callsOf('backup_preview')).toEqual([{ id: 'b2', tool: 'codex' }]);
    expect(dialog.className).toContain('modal-wide');
    expect(dialog.className).toContain('modal-tall');
    expect(within(dialog).getByText('密钥已隐藏。')).toBeTruthy();
    expect(within(dialog).getByText(CODEX_FILE)).toBeTruthy();
    expect(check(dialog)).toBe(true);
  });

  it.each([
    ['restore from a row', 'row', 'restore'],
    ['restore from the dialog', 'dialog', 'restore'],
    ['delete from the dialog', 'dialog', 'delete_backup'],
  ] as const)('%s declined in the native dialog changes nothing', async (_, from, command) => {
    const { fake, user } = await openHistory();
    fake.answer(command, { canceled: true }).answer('backup_preview', preview());
    if (from === 'dialog') {
      await user.click(within(rows()[0]).getByRole('button', { name: '查看' }));
      const dialog = await screen.findByRole('dialog', { name: '历史配置' });
      await user.click(within(dialog).getByRole('button', { name: command === 'restore' ? '还原此配置' : '删除备份' }));
    } else {
      await user.click(within(rows()[0]).getByRole('button', { name: '还原' }));
    }
    await waitFor(() => expect(fake.count(command)).toBe(1));
    expect(fake.callsOf(command)[0]).toEqual({ id: 'b2', tool: 'codex' });
    expect(fake.count('backups')).toBe(1);
    expect(fake.count('inspect')).toBe(1);
    expect(screen.queryByRole('dialog', { name: '历史配置' }) !== null).toBe(from === 'dialog');
    expect(screen.queryAllByRole('alert')).toEqual([]);
  });

  it('a delete closes the dialog and reloads the list; its failure stays in the dialog', async () => {
    const { fake, user } = await openHistory();
    fake.answer('backup_preview', preview()).fail('delete_backup', '无法移至废纸篓，备份已保留。');
    await user.click(within(rows()[0]).getByRole('button', { name: '查看' }));
    const dialog = await screen.findByRole('dialog', { name: '历史配置' });
    await user.click(within(dialog).getByRole('button', { name: '删除备份' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('无法移至废纸篓，备份已保留。'));
    fake.answer('delete_backup', { id: 'b2' }).answer('backups', [OLDER]);
    await user.click(within(dialog).getByRole('button', { name: '删除备份' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '历史配置' })).toBeNull());
    expect(rows()).toHaveLength(1);
    fake.answer('backups', []);
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await waitFor(() => expect(screen.getByText('暂无备份')).toBeTruthy());
  });

  it('a restore of a backup of a missing file reloads the list and the form', async () => {
    const { fake, user } = await openHistory();
    fake
      .answer('backup_preview', preview({ id: 'b1', existed: false, content: null }))
      .answer('restore', { file: CODEX_FILE, backupId: 'b3' })
      .answer('backups', [{ ...NEWER, id: 'b3' }, NEWER, OLDER])
      .answer('inspect', inspection('codex'));
    await user.click(within(rows()[1]).getByRole('button', { name: '查看' }));
    const dialog = await screen.findByRole('dialog', { name: '历史配置' });
    await user.click(within(dialog).getByRole('button', { name: '还原此配置' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '历史配置' })).toBeNull());
    expect(fake.callsOf('restore')).toEqual([{ id: 'b1', tool: 'codex' }]);
    expect(rows()).toHaveLength(3);
    expect(fake.count('inspect')).toBe(2);
    await user.click(screen.getByRole('button', { name: '返回配置' }));
    await user.click(screen.getByRole('button', { name: '更多设置' }));
    expect((screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement).value).toBe(DEFAULT_CODEX_ADDRESS);
    expect((screen.getByLabelText('API 密钥') as HTMLInputElement).value).toBe('');
  });

  it('a failed restore from a row shows in the status line', async () => {
    const { fake, user } = await openHistory();
    fake.fail('restore', '配置文件已发生变化，请重新操作。');
    await user.click(within(rows()[0]).getByRole('button', { name: '还原' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('配置文件已发生变化，请重新操作。'));
  });

  it('a configuration link applied while the history is open moves to the success page', async () => {
    const { fake, user } = await openHistory();
    fake.answer('backup_preview', preview());
    await user.click(within(rows()[0]).getByRole('button', { name: '查看' }));
    await screen.findByRole('dialog', { name: '历史配置' });
    fake.answer('incoming', { file: CODEX_FILE, backupId: 'b9' });
    await act(async () => fake.emit('incoming-changed'));
    await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());
    expect(screen.queryByRole('dialog', { name: '历史配置' })).toBeNull();
    expect(screen.getByRole('tablist')).toBeTruthy();
  });
});

describe('where the focus goes in the history', () => {
  const heading = () => screen.getByRole('heading', { name: '历史备份' });
  const viewOf = (row: number) => within(rows()[row]).getByRole('button', { name: '查看' });

  async function press(user: ReturnType<typeof userEvent.setup>, button: HTMLElement) {
    button.focus();
    await user.keyboard('{Enter}');
  }

  it('opening the history and going back: each page\'s heading', async () => {
    const { user } = await openHistory();
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    await press(user, screen.getByRole('button', { name: '返回配置' }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: '配置 ChatGPT' })));
  });

  type Close = (dialog: HTMLElement, user: ReturnType<typeof userEvent.setup>) => Promise<void>;
  const RESTORED = [{ ...NEWER, id: 'b3' }, NEWER, OLDER];
  it.each<[string, Close, unknown[], () => HTMLElement]>([
    ['closed with Escape: the backup\'s "查看"', async (dialog) => void fireEvent(dialog, new Event('cancel', { cancelable: true })), [NEWER, OLDER], () => viewOf(0)],
    ['"还原此配置": the backup\'s "查看"', (dialog, user) => press(user, within(dialog).getByRole('button', { name: '还原此配置' })), RESTORED, () => viewOf(1)],
    ['"删除备份", the backup gone: the heading', (dialog, user) => press(user, within(dialog).getByRole('button', { name: '删除备份' })), [OLDER], heading],
  ])('the preview dialog %s', async (_, close, after, focused) => {
    const { fake, user } = await openHistory();
    fake
      .answer('backup_preview', preview())
      .answer('restore', { file: CODEX_FILE, backupId: 'b3' })
      .answer('delete_backup', { id: 'b2' })
      .answer('inspect', inspection('codex'));
    await press(user, viewOf(0));
    const dialog = await screen.findByRole('dialog', { name: '历史配置' });
    fake.answer('backups', after);
    await close(dialog, user);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '历史配置' })).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(focused()));
  });

  it('a row\'s "还原": back on that row\'s "还原"', async () => {
    const { fake, user } = await openHistory();
    fake.answer('restore', { file: CODEX_FILE, backupId: 'b3' }).answer('backups', RESTORED);
    await press(user, within(rows()[1]).getByRole('button', { name: '还原' }));
    await waitFor(() => expect(rows()).toHaveLength(3));
    await waitFor(() => expect(document.activeElement).toBe(within(rows()[2]).getByRole('button', { name: '还原' })));
  });
});
