import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { InstallerErrorBar, splitAddress } from './InstallerErrorBar';
import { Modal } from './Modal';
import { StatusBar } from './StatusBar';

describe('StatusBar', () => {
  it.each([
    ['error', 'alert'],
    ['success', 'status'],
    ['info', 'status'],
  ] as const)('announces %s as %s', (kind, role) => {
    render(<StatusBar visible kind={kind} message="已保存" />);
    expect(screen.getByRole(role).textContent).toBe('已保存');
  });

  it('is hidden unless visible, and offers its actions and the close button', async () => {
    const user = userEvent.setup();
    const act = vi.fn();
    const close = vi.fn();
    const { rerender } = render(<StatusBar visible={false} kind="info" message="提示" />);
    expect(screen.queryByRole('status')).toBeNull();
    rerender(<StatusBar visible kind="info" message="提示" actions={[{ label: '安装指南', onClick: act }]} onClose={close} />);
    await user.click(screen.getByRole('button', { name: '安装指南' }));
    await user.click(screen.getByRole('button', { name: '关闭提示' }));
    expect([act.mock.calls.length, close.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('InstallerErrorBar', () => {
  it.each([
    ['无法打开 Claude 桌面版下载链接，请访问 https://dl.example/latest/mac。', '无法打开 Claude 桌面版下载链接，请访问', 'https://dl.example/latest/mac'],
    ['请访问 https://dl.example/a', '请访问', 'https://dl.example/a'],
    ['无法打开 ChatGPT 下载页面。', null, null],
    ['http://plain.example/ 不算', null, null],
  ])('splits %s', (message, text, address) => {
    const split = splitAddress(message);
    expect(split ? [split.text, split.address] : [null, null]).toEqual([text, address]);
  });

  it('copies the address and says so, or says the clipboard refused', async () => {
    const user = userEvent.setup();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<InstallerErrorBar message="请访问 https://dl.example/latest/mac。" />);
    expect(screen.getByText('https://dl.example/latest/mac')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '复制链接' }));
    expect(writeText).toHaveBeenCalledWith('https://dl.example/latest/mac');
    await waitFor(() => expect(screen.getByRole('button', { name: '已复制' })).toBeTruthy());
    await user.click(screen.getByRole('button', { name: '已复制' }));
    await waitFor(() => expect(screen.getByText('复制失败，可手动选中链接复制。')).toBeTruthy());
  });

  it('shows other messages as a plain error', () => {
    render(<InstallerErrorBar message="无法打开 ChatGPT 下载页面。" />);
    expect(screen.getByRole('alert').textContent).toBe('无法打开 ChatGPT 下载页面。');
    expect(screen.queryByRole('button', { name: '复制链接' })).toBeNull();
  });
});

describe('Modal', () => {
  it('labels its close button, and Escape asks the owner unless closing is disabled', async () => {
    const user = userEvent.setup();
    const close = vi.fn();
    const { rerender } = render(
      <Modal open title="选择 ChatGPT 版本" onClose={close}>
        内容
      </Modal>,
    );
    expect(screen.getByRole('button', { name: '关闭选择 ChatGPT 版本' })).toBeTruthy();
    const dialog = document.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    expect(close).toHaveBeenCalledTimes(1);
    rerender(
      <Modal open title="切换到官方" onClose={close} closeDisabled closeLabel="关闭版本选择">
        内容
      </Modal>,
    );
    const event = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    expect((screen.getByRole('button', { name: '关闭版本选择' }) as HTMLButtonElement).disabled).toBe(true);
    await user.keyboard('{Escape}');
    rerender(
      <Modal open={false} title="切换到官方" onClose={close}>
        内容
      </Modal>,
    );
    expect(dialog.open).toBe(false);
    expect(screen.queryByText('内容')).toBeNull();
  });
});
