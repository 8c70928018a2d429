import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { loadFirstInspection } from './startup';
import { handOverOnce, installFakeNative } from './test/fakeNative';

// A native side that answers the start of the tool views (so that no failure of theirs shows).
function native() {
  return installFakeNative()
    .answer('inspect', { file: '/home/u/.codex/config.toml', platform: 'linux' })
    .answer('check', { installations: [], selection: { mode: 'auto' }, needsSelection: false })
    .answer('preview', '')
    .answer('incoming', null);
}

// A system colour scheme the test can change.
function systemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => query);
  return (next: boolean) => {
    dark = next;
    listeners.forEach((listener) => listener());
  };
}

const selected = () => screen.getByRole('tab', { selected: true }).textContent;

describe('App', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('starts on ChatGPT, labels the tab list and shows the window once inspect answered', async () => {
    const fake = native();
    render(<App />);
    expect(screen.getByRole('tablist', { name: '选择工具' })).toBeTruthy();
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['ChatGPT', 'Claude Code', 'Claude 桌面版']);
    expect(selected()).toBe('ChatGPT');
    await waitFor(() => expect(fake.count('plugin:window|show')).toBe(1));
    expect(fake.callsOf('inspect')).toEqual([{ tool: 'codex' }]);
  });

  it('the first ChatGPT view starts from the page start\'s Inspection; a later visit inspects afresh', async () => {
    const user = userEvent.setup();
    const fake = native();
    const first = await loadFirstInspection();
    expect(first).toEqual({ inspection: { file: '/home/u/.codex/config.toml', platform: 'linux' } });
    expect(fake.callsOf('inspect')).toEqual([{ tool: 'codex' }]);
    render(<App first={first} />);
    await waitFor(() => expect(fake.count('plugin:window|show')).toBe(2));
    expect(fake.count('inspect')).toBe(1);
    await user.click(screen.getByRole('tab', { name: 'Claude Code' }));
    await waitFor(() => expect(fake.callsOf('inspect')).toEqual([{ tool: 'codex' }, { tool: 'claude' }]));
    await user.click(screen.getByRole('tab', { name: 'ChatGPT' }));
    await waitFor(() => expect(fake.callsOf('inspect')).toEqual([{ tool: 'codex' }, { tool: 'claude' }, { tool: 'codex' }]));
  });

  it("the page start takes the Inspection the window asked for at the document's start, and asks none itself", async () => {
    const fake = native();
    handOverOnce('__velkarisFirstInspection', Promise.resolve({ file: '/home/u/.codex/other.toml', platform: 'linux' }));
    vi.resetModules();
    const { loadFirstInspection: load } = await import('./startup');
    expect(await load()).toEqual({ inspection: { file: '/home/u/.codex/other.toml', platform: 'linux' } });
    expect(fake.count('inspect')).toBe(0);
    // Only once: a second start would ask for itself.
    expect(await load()).toEqual({ inspection: { file: '/home/u/.codex/config.toml', platform: 'linux' } });
    expect(fake.count('inspect')).toBe(1);
  });

  it('the page start keeps a failed Inspection as its text', async () => {
    installFakeNative().fail('inspect', '无法读写文件，请检查目录和权限。');
    expect(await loadFirstInspection()).toEqual({ failure: '无法读写文件，请检查目录和权限。' });
  });

  it('follows a link at start and on every incoming-changed event', async () => {
    const fake = native().sequence('incoming_tool', 'claude', null, 'claude-desktop', 'bogus');
    render(<App />);
    await waitFor(() => expect(selected()).toBe('Claude Code'));
    await act(async () => fake.emit('incoming-changed'));
    expect(selected()).toBe('Claude Code'); // null keeps the tab
    await act(async () => fake.emit('incoming-changed', { ignored: true }));
    await waitFor(() => expect(selected()).toBe('Claude 桌面版'));
    await act(async () => fake.emit('incoming-changed'));
    expect(selected()).toBe('Claude 桌面版'); // not a tool
    expect(fake.count('incoming_tool')).toBe(4);
  });

  it('ignores a failing incoming_tool', async () => {
    const fake = native().fail('incoming_tool', '操作未完成，请重新打开应用。');
    render(<App />);
    await waitFor(() => expect(fake.count('incoming_tool')).toBe(1));
    expect(selected()).toBe('ChatGPT');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('changes tabs by click and by the arrow keys, wrapping around', async () => {
    native();
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole('tab', { name: 'Claude 桌面版' }));
    expect(selected()).toBe('Claude 桌面版');
    await user.keyboard('{ArrowRight}');
    expect(selected()).toBe('ChatGPT');
    await user.keyboard('{ArrowLeft}');
    expect(selected()).toBe('Claude 桌面版');
    await user.keyboard('{ArrowLeft}');
    expect(selected()).toBe('Claude Code');
  });

  it.each([
    ['blue', false, 'light', 'system'],
    ['blue', true, 'dark', 'system'],
    [null, false, 'light', 'system'],
    ['dark', false, 'dark', 'dark'],
    ['light', true, 'light', 'light'],
  ])('stored appearance %s with a dark system %s gives %s and keeps %s', async (stored, dark, theme, kept) => {
    systemScheme(dark);
    if (stored !== null) localStorage.setItem('velkaris.appearance', stored);
    native();
    render(<App />);
    expect(document.documentElement.dataset.theme).toBe(theme);
    expect(localStorage.getItem('velkaris.appearance')).toBe(kept);
  });

  it('follows the system while the choice is "跟随系统", and a chosen theme is kept', async () => {
    const change = systemScheme(false);
    native();
    const user = userEvent.setup();
    render(<App />);
    expect(document.documentElement.dataset.theme).toBe('light');
    act(() => change(true));
    expect(document.documentElement.dataset.theme).toBe('dark');

    await user.click(screen.getByRole('button', { name: '设置' }));
    const group = screen.getByRole('radiogroup', { name: '外观主题' });
    expect([...group.querySelectorAll('[role="radio"]')].map((radio) => radio.getAttribute('title'))).toEqual(['跟随系统', '石墨灰', '雾白']);
    await user.click(screen.getByRole('radio', { name: '雾白' }));
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem('velkaris.appearance')).toBe('light');
    act(() => change(false));
    act(() => change(true));
    expect(document.documentElement.dataset.theme).toBe('light');
    await user.click(screen.getByRole('radio', { name: '跟随系统' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('velkaris.appearance')).toBe('system');
  });

  it('opens the settings dialog with its rows and closes it', async () => {
    native();
    const user = userEvent.setup();
    render(<App />);
    const settings = screen.getByRole('button', { name: '设置' });
    expect(settings.getAttribute('title')).toBe('设置');
    await user.click(settings);
    expect(screen.getByRole('heading', { name: '设置' })).toBeTruthy();
    expect(screen.getByText('外观主题')).toBeTruthy();
    expect(screen.getByRole('button', { name: '历史备份' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '检查更新' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '关闭' }));
    expect(screen.queryByRole('heading', { name: '设置' })).toBeNull();
  });

  it('marks the settings button once an update is found, and a tab change checks afresh 5 seconds later', async () => {
    vi.useFakeTimers();
    try {
      const found = { rid: 7, currentVersion: '0.2.4', version: '0.3.0', date: null, body: null, rawJson: {} };
      const fake = native().sequence('plugin:updater|check', found, null);
      render(<App />);
      const settings = () => screen.getByRole('button', { name: '设置' });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(4_999);
      });
      expect([fake.count('plugin:updater|check'), settings().getAttribute('title')]).toEqual([0, '设置']);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(settings().getAttribute('title')).toBe('设置 · 有新版本');
      expect(screen.getByRole('img', { name: '有新版本' })).toBeTruthy();

      fireEvent.click(screen.getByRole('tab', { name: 'Claude Code' }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]); // the old view let its update go
      expect(settings().getAttribute('title')).toBe('设置');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(4_999);
      });
      expect(fake.count('plugin:updater|check')).toBe(1);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
      expect(fake.count('plugin:updater|check')).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('offers no history on the Claude Desktop tab', async () => {
    native();
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole('tab', { name: 'Claude 桌面版' }));
    await user.click(screen.getByRole('button', { name: '设置' }));
    expect(screen.queryByRole('button', { name: '历史备份' })).toBeNull();
  });
});
