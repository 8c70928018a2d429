import { describe, expect, it } from 'vitest';
import { createToolClient } from './client';
import { installFakeNative } from './test/fakeNative';

type Client = ReturnType<typeof createToolClient>;
const connection = { baseUrl: 'https://gw.test/v1', apiKey: 'sk-test-0123456789abcdef', model: 'gpt-6-astra' };
const options = { modelDiscovery: true, context1m: true, allowAllWebsites: false, models: ['claude-sonnet-4-6'] };

// method call, command, arguments sent for "codex" (the client adds "tool")
const CASES: [string, (client: Client) => Promise<unknown>, string, Record<string, unknown>][] = [
  ['inspect', (c) => c.inspect(), 'inspect', {}],
  ['check with defaults', (c) => c.check(), 'check', { selection: null, force: false }],
  ['check with a selection', (c) => c.check({ mode: 'installed', id: 'cli-1' }, true), 'check', { selection: { mode: 'installed', id: 'cli-1' }, force: true }],
  ['updateTemplate', (c) => c.updateTemplate(), 'update_template', {}],
  ['models', (c) => c.models('sk-x', 'https://gw.test/v1'), 'models', { apiKey: 'sk-x', baseUrl: 'https://gw.test/v1' }],
  [
    'preview with everything',
    (c) => c.preview('https://gw.test/v1', 'm', true, 'official', { opus: 'o' }, 'fast'),
    'preview',
    { baseUrl: 'https://gw.test/v1', model: 'm', keepOfficialLogin: true, modelChannel: 'official', mapping: { opus: 'o' }, speed: 'fast' },
  ],
  [
    'preview leaves undefined out and sends null',
    (c) => c.preview('https://gw.test/v1', 'm', false, undefined, null, undefined),
    'preview',
    { baseUrl: 'https://gw.test/v1', model: 'm', keepOfficialLogin: false, mapping: null },
  ],
  [
    'configure',
    (c) => c.configure(connection, false, undefined, 'api', 'standard'),
    'configure',
    { connection, keepOfficialLogin: false, modelChannel: 'api', speed: 'standard' },
  ],
  ['incoming', (c) => c.incoming(true), 'incoming', { keepOfficialLogin: true }],
  ['switchChannel', (c) => c.switchChannel('official'), 'switch_channel', { channel: 'official' }],
  ['switchSpeed', (c) => c.switchSpeed('fast'), 'switch_speed', { speed: 'fast' }],
  ['switchTransport', (c) => c.switchTransport(false), 'switch_transport', { supportsWebsockets: false }],
  ['switchLoginPreference', (c) => c.switchLoginPreference(true), 'switch_login_preference', { enabled: true }],
  [
    'updateConnection',
    (c) => c.updateConnection({ file: '/f', revision: 'r', baseUrl: 'https://gw.test', apiKey: '' }),
    'update_connection',
    { update: { file: '/f', revision: 'r', baseUrl: 'https://gw.test', apiKey: '' } },
  ],
  ['hasOfficialLogin', (c) => c.hasOfficialLogin(), 'has_official_login', {}],
  ['officialLoginStatus', (c) => c.officialLoginStatus(), 'official_login_status', {}],
  ['loginOfficial', (c) => c.loginOfficial(), 'login_official', {}],
  ['cancelOfficialLogin', (c) => c.cancelOfficialLogin(), 'cancel_official_login', {}],
  ['choose', (c) => c.choose(), 'choose', {}],
  ['openConfigFile', (c) => c.openConfigFile(), 'open_config_file', {}],
  ['backups', (c) => c.backups(), 'backups', {}],
  ['backupPreview', (c) => c.backupPreview('b1'), 'backup_preview', { id: 'b1' }],
  ['restore', (c) => c.restore('b1'), 'restore', { id: 'b1' }],
  ['deleteBackup', (c) => c.deleteBackup('b1'), 'delete_backup', { id: 'b1' }],
  ['quota', (c) => c.quota('api'), 'quota', { channel: 'api' }],
  ['openChatgptInstaller by default', (c) => c.openChatgptInstaller(), 'open_chatgpt_installer', { directDownload: false }],
  ['openChatgptInstaller direct', (c) => c.openChatgptInstaller(true), 'open_chatgpt_installer', { directDownload: true }],
  ['openClaudeInstaller', (c) => c.openClaudeInstaller(), 'open_claude_installer', {}],
  ['openClaudeDesktopInstaller', (c) => c.openClaudeDesktopInstaller(), 'open_claude_desktop_installer', {}],
  ['openClaudeDesktopOfflineInstaller', (c) => c.openClaudeDesktopOfflineInstaller(), 'open_claude_desktop_offline_installer', {}],
  ['claudeDesktopInstallation', (c) => c.claudeDesktopInstallation(), 'claude_desktop_installation', {}],
  ['claudeDesktopStatus', (c) => c.claudeDesktopStatus(), 'claude_desktop_status', {}],
  ['configureClaudeDesktop', (c) => c.configureClaudeDesktop(connection, options), 'configure_claude_desktop', { connection, options }],
  ['incomingClaudeDesktop', (c) => c.incomingClaudeDesktop(), 'incoming_claude_desktop', {}],
  ['openWallet', (c) => c.openWallet(), 'open_wallet', {}],
  ['windowsDiagnostics', (c) => c.windowsDiagnostics('https://gw.test'), 'windows_diagnostics', { baseUrl: 'https://gw.test' }],
];

describe('createToolClient', () => {
  it.each(CASES)('%s sends its command with "tool"', async (_, call, cmd, args) => {
    const fake = installFakeNative().answer(cmd, null);
    await call(createToolClient('codex'));
    expect(fake.calls).toEqual([{ cmd, args: { ...args, tool: 'codex' } }]);
  });

  it('covers every method of the client', () => {
    const methods = Object.keys(createToolClient('codex')).filter((key) => key !== 'tool');
    const tested = new Set(CASES.map(([, call]) => {
      let used = '';
      const spy = new Proxy({}, { get: (_, key) => { used = String(key); return () => Promise.resolve(); } });
      void call(spy as Client);
      return used;
    }));
    expect(methods.filter((method) => !tested.has(method))).toEqual([]);
  });

  it.each([
    ['preview', (c: Client) => c.preview('https://gw.test', 'claude-sonnet-4-6', false, undefined, { opus: 'x' }, 'fast')],
    ['configure', (c: Client) => c.configure(connection, false, { opus: 'x' }, undefined, 'fast')],
  ])('%s for "claude" never sends "speed"', async (cmd, call) => {
    const fake = installFakeNative().answer(cmd, null);
    await call(createToolClient('claude'));
    expect(fake.callsOf(cmd)[0]).not.toHaveProperty('speed');
    expect(fake.callsOf(cmd)[0]).toMatchObject({ tool: 'claude', mapping: { opus: 'x' } });
  });

  it('hands over the answer and the error text', async () => {
    const fake = installFakeNative().answer('inspect', { file: '/h/config.toml' }).fail('backups', '无法读写文件，请检查目录和权限。');
    const client = createToolClient('claude');
    await expect(client.inspect()).resolves.toEqual({ file: '/h/config.toml' });
    await expect(client.backups()).rejects.toBe('无法读写文件，请检查目录和权限。');
    expect(fake.calls.map((call) => call.args.tool)).toEqual(['claude', 'claude']);
  });
});
