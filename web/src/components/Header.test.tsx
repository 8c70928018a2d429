import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Frame } from '../frame';
import { FormStore } from '../forms';
import { installFakeNative } from '../test/fakeNative';
import { Header } from './Header';
import type { UpdateChecker } from './useUpdateChecker';

function frame(): Frame {
  return {
    tool: 'codex',
    selectTool: vi.fn(),
    forms: new FormStore(),
    appearance: 'system',
    setAppearance: vi.fn(),
    tabFocus: { current: false },
  };
}

function checker(newVersion: string | null): UpdateChecker {
  return {
    state: newVersion ? 'available' : 'idle',
    failure: null,
    percent: null,
    currentVersion: '0.2.4',
    newVersion,
    available: newVersion !== null,
    click: vi.fn(),
  };
}

const settingsButton = () => screen.getByRole('button', { name: '设置' });

describe('Header', () => {
  it.each([
    [null, '设置', false],
    ['0.3.0', '设置 · 有新版本', true],
  ])('with the new version %s the settings button reads %s', (version, tooltip, dot) => {
    installFakeNative();
    render(<Header frame={frame()} busy={false} update={checker(version)} />);
    expect(settingsButton().getAttribute('title')).toBe(tooltip);
    expect(within(settingsButton()).queryByRole('img', { name: '有新版本' }) !== null).toBe(dot);
  });

  it.each([
    [true, undefined, true, true],
    [true, false, false, true], // a tool view's start-up loading leaves the tabs enabled
    [false, undefined, false, false],
  ])('busy %s, tabs disabled %s: tabs disabled %s, history disabled %s', (busy, tabsDisabled, tabsOff, historyOff) => {
    installFakeNative();
    render(<Header frame={frame()} busy={busy} tabsDisabled={tabsDisabled} update={checker(null)} onOpenHistory={vi.fn()} />);
    expect(screen.getAllByRole('tab').map((tab) => tab.hasAttribute('disabled'))).toEqual([tabsOff, tabsOff, tabsOff]);
    fireEvent.click(settingsButton());
    expect((screen.getByRole('button', { name: '历史备份' }) as HTMLButtonElement).disabled).toBe(historyOff);
    expect((screen.getByRole('button', { name: '检查更新' }) as HTMLButtonElement).disabled).toBe(busy);
  });

  it('"历史备份" closes the dialog and opens the history', () => {
    installFakeNative();
    const open = vi.fn();
    render(<Header frame={frame()} busy={false} update={checker(null)} onOpenHistory={open} />);
    fireEvent.click(settingsButton());
    const rows = [...document.querySelectorAll('dialog .settings-rows > *')].map((row) => row.textContent);
    expect(rows[0]).toBe('外观主题');
    expect(rows[1]).toBe('历史备份');
    expect(rows[2]).toContain('检查更新');
    fireEvent.click(screen.getByRole('button', { name: '历史备份' }));
    expect(open).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('heading', { name: '设置' })).toBeNull();
  });

  it('moves the window from the row itself, never from a control in it', () => {
    const fake = installFakeNative();
    render(<Header frame={frame()} busy={false} update={checker(null)} />);
    fireEvent.mouseDown(screen.getByText('Velkaris'), { button: 0 });
    fireEvent.mouseDown(settingsButton(), { button: 0 });
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Claude Code' }), { button: 0 });
    fireEvent.mouseDown(screen.getByText('Velkaris'), { button: 2 });
    expect(fake.count('plugin:window|start_dragging')).toBe(1);
  });
});
