import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import { installFakeNative } from '../test/fakeNative';
import { NO_INSTALLATION, templateStatus } from '../test/views';
import type { ClientTool, Installation, TemplateStatus } from '../types';
import { DESKTOP_HINT_KEY, useInstallers } from './useInstallers';

const CLI: Installation = { id: 'cli', kind: 'cli', runtimeVersion: '0.153.4' };
const DESKTOP: Installation = { id: 'desktop:a', kind: 'desktop', runtimeVersion: '0.150.0' };

interface Versions {
  status: TemplateStatus | null;
  effective: TemplateStatus | null;
  isOpen: () => boolean;
  accept: (next: TemplateStatus) => void;
}

function mount(tool: ClientTool, status: TemplateStatus | null, versions: Partial<Versions> = {}) {
  const given: Versions = { status, effective: status, isOpen: () => false, accept: vi.fn(), ...versions };
  const client = createToolClient(tool);
  return renderHook(() => useInstallers(client, tool, { acting: () => false }, given));
}

describe('useInstallers', () => {
  it.each<[string, ClientTool, TemplateStatus | null, boolean, { installCard: boolean; desktopHint: boolean; claudeHint: boolean }]>([
    ['ChatGPT, not yet checked', 'codex', null, false, { installCard: false, desktopHint: false, claudeHint: false }],
    ['ChatGPT, no installation', 'codex', NO_INSTALLATION, false, { installCard: true, desktopHint: false, claudeHint: false }],
    ['ChatGPT, a CLI only', 'codex', templateStatus('codex', { installations: [CLI] }), false, { installCard: false, desktopHint: true, claudeHint: false }],
    ['ChatGPT, a CLI only, the hint dismissed before', 'codex', templateStatus('codex', { installations: [CLI] }), true, { installCard: false, desktopHint: false, claudeHint: false }],
    ['ChatGPT, a CLI and the desktop app', 'codex', templateStatus('codex', { installations: [CLI, DESKTOP] }), false, { installCard: false, desktopHint: false, claudeHint: false }],
    ['ChatGPT, the desktop app only', 'codex', templateStatus('codex', { installations: [DESKTOP] }), false, { installCard: false, desktopHint: false, claudeHint: false }],
    ['Claude Code, not yet checked', 'claude', null, false, { installCard: false, desktopHint: false, claudeHint: false }],
    ['Claude Code, no installation', 'claude', templateStatus('claude', { installations: [] }), false, { installCard: false, desktopHint: false, claudeHint: true }],
    ['Claude Code, installed', 'claude', templateStatus('claude'), false, { installCard: false, desktopHint: false, claudeHint: false }],
  ])('%s', (_, tool, status, dismissed, shown) => {
    installFakeNative();
    if (dismissed) localStorage.setItem(DESKTOP_HINT_KEY, 'true');
    const { result } = mount(tool, status);
    const { installCard, desktopHint, claudeHint } = result.current;
    expect({ installCard, desktopHint, claudeHint }).toEqual(shown);
  });

  it('the desktop hint dismissed stays dismissed for the next view', () => {
    installFakeNative();
    const status = templateStatus('codex', { installations: [CLI] });
    const first = mount('codex', status);
    act(() => first.result.current.dismissDesktopHint());
    expect(first.result.current.desktopHint).toBe(false);
    expect(localStorage.getItem(DESKTOP_HINT_KEY)).toBe('true');
    first.unmount();
    expect(mount('codex', status).result.current.desktopHint).toBe(false);
  });

  it('the Claude Code hint closes for this view only', () => {
    installFakeNative();
    const status = templateStatus('claude', { installations: [] });
    const first = mount('claude', status);
    act(() => first.result.current.closeClaudeHint());
    expect(first.result.current.claudeHint).toBe(false);
    first.unmount();
    expect(mount('claude', status).result.current.claudeHint).toBe(true);
  });

  it('opens one installer at a time, outside the busy guard', async () => {
    const fake = installFakeNative().defer('open_claude_installer').defer('open_chatgpt_installer');
    const { result } = mount('claude', templateStatus('claude'));
    act(() => result.current.openClaude());
    act(() => result.current.openClaude());
    act(() => result.current.openChatgpt());
    expect(fake.callsOf('open_claude_installer')).toEqual([{ tool: 'claude' }]);
    expect(fake.count('open_chatgpt_installer')).toBe(0);
    await act(async () => fake.deferred('open_claude_installer')[0].resolve(null));
    act(() => result.current.openChatgpt());
    expect(fake.callsOf('open_chatgpt_installer')).toEqual([{ directDownload: false, tool: 'claude' }]);
  });

  it('a failure shows until closed or the next installer opens, and frees the next one', async () => {
    const fake = installFakeNative().fail('open_claude_installer', '无法打开 Claude Code 安装指南。');
    const { result } = mount('claude', templateStatus('claude', { installations: [] }));
    await act(async () => result.current.openClaude());
    expect(result.current.error).toBe('无法打开 Claude Code 安装指南。');
    act(() => result.current.clearError());
    expect(result.current.error).toBeNull();
    await act(async () => result.current.openClaude());
    expect(result.current.error).toBe('无法打开 Claude Code 安装指南。');
    fake.defer('open_claude_installer');
    act(() => result.current.openClaude());
    expect(result.current.error).toBeNull();
    expect(fake.count('open_claude_installer')).toBe(3);
  });

  it.each<[string, TemplateStatus, TemplateStatus, number]>([
    ['no installation known: the watch checks at once', NO_INSTALLATION, NO_INSTALLATION, 1],
    ['an installation known: no watch', templateStatus('codex'), templateStatus('codex'), 0],
    ['an installation held back by the version dialog counts as known', NO_INSTALLATION, templateStatus('codex'), 0],
  ])('the ChatGPT installer, %s', async (_, status, effective, checks) => {
    const fake = installFakeNative().answer('open_chatgpt_installer', null).answer('check', NO_INSTALLATION);
    const accept = vi.fn();
    const { result } = mount('codex', status, { effective, accept });
    await act(async () => result.current.openChatgpt());
    expect(fake.callsOf('check')).toEqual(Array(checks).fill({ selection: null, force: true, tool: 'codex' }));
    expect(accept).toHaveBeenCalledTimes(checks);
  });

  it('the watch waits while an action runs or the version dialog is open', async () => {
    const fake = installFakeNative().answer('open_chatgpt_installer', null).answer('check', NO_INSTALLATION);
    let acting = true;
    let open = true;
    const client = createToolClient('codex');
    const { result } = renderHook(() =>
      useInstallers(client, 'codex', { acting: () => acting }, { status: NO_INSTALLATION, effective: NO_INSTALLATION, isOpen: () => open, accept: vi.fn() }),
    );
    await act(async () => result.current.openChatgpt());
    expect(fake.count('check')).toBe(0);
    acting = false;
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(fake.count('check')).toBe(0);
    open = false;
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(fake.count('check')).toBe(1);
  });
});
