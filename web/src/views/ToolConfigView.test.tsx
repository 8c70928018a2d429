import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createElement } from 'react';
import { createToolClient } from '../client';
import { ToolConfigView } from './ToolConfigView';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS, PRESET_ORIGINS } from '../gateways';
import { FormStore } from '../forms';
import type { ClientTool, TemplateStatus } from '../types';
import { CODEX_FILE, frameFor, inspection, nativeFor, renderView, templateStatus } from '../test/views';

// These drive the whole view through many steps; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });

const keyField = () => screen.getByLabelText('API 密钥') as HTMLInputElement;
const configureButton = () => screen.getByRole('button', { name: /^(一键配置|处理中…)$/ }) as HTMLButtonElement;
const alertTexts = () => screen.queryAllByRole('alert').map((node) => node.textContent);
const statusTexts = () => screen.queryAllByRole('status').map((node) => node.textContent);

async function openMore(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole('button', { name: '更多设置' }));
}

const last = <T,>(list: T[]): T | undefined => list[list.length - 1];

afterEach(() => {
  vi.useRealTimers();
});

describe('start', () => {
  it('inspects, shows the window, checks, then checks for a link and shows the window again', async () => {
    const fake = nativeFor('codex');
    await renderView('codex', fake);
    const order = fake.calls.map((call) => call.cmd).filter((cmd) => ['inspect', 'check', 'incoming', 'plugin:window|show'].includes(cmd));
    expect(order).toEqual(['inspect', 'plugin:window|show', 'check', 'incoming', 'plugin:window|show']);
    expect(fake.callsOf('check')[0]).toEqual({ selection: null, force: false, tool: 'codex' });
    expect(fake.callsOf('incoming')[0]).toEqual({ keepOfficialLogin: false, tool: 'codex' });
    expect(document.body.dataset.platform).toBe('darwin');
  });

  it('the page start\'s Inspection: drawn with it at once, busy, and the window asked for with that frame', async () => {
    const fake = nativeFor('codex');
    const given = inspection('codex', { baseUrl: `${PRESET_ORIGINS[0]}/v1`, apiKey: 'sk-stored', platform: 'linux' });
    const view = render(createElement(ToolConfigView, { tool: 'codex', client: createToolClient('codex'), frame: frameFor('codex'), first: { inspection: given } }));
    // The first frame already holds the configuration, and the start-up's inputs are held until it ends.
    expect(keyField().value).toBe('sk-stored');
    expect(keyField().disabled).toBe(true);
    expect(document.body.dataset.platform).toBe('linux');
    expect(fake.calls.map((call) => call.cmd)).toContain('plugin:window|show');
    await waitFor(() => expect(fake.count('plugin:window|show')).toBe(2));
    const order = fake.calls.map((call) => call.cmd).filter((cmd) => ['inspect', 'check', 'incoming', 'plugin:window|show'].includes(cmd));
    expect(order).toEqual(['plugin:window|show', 'check', 'incoming', 'plugin:window|show']);
    await waitFor(() => expect(keyField().disabled).toBe(false));
    view.unmount();
  });

  it('the page start\'s failed Inspection: its text on the status line, and the window shown', async () => {
    const fake = nativeFor('codex');
    await renderView('codex', fake, frameFor('codex'), { failure: '配置文件不是有效的 TOML。' });
    expect(alertTexts()).toContain('配置文件不是有效的 TOML。');
    expect(fake.count('inspect')).toBe(0);
    expect(keyField().disabled).toBe(true);
  });

  it.each(['codex', 'claude'] as const)('%s: the title row carries the toggle every tab shares', async (tool) => {
    const user = userEvent.setup();
    await renderView(tool, nativeFor(tool));
    const toggle = screen.getByRole('button', { name: '更多设置' });
    expect(toggle.className).toBe('plain-button more-toggle');
    expect(toggle.closest('.card-head')?.querySelector('h1')?.textContent).toBe(tool === 'codex' ? '配置 ChatGPT' : '配置 Claude Code');
    expect(toggle.querySelector('svg')?.getAttribute('class')).not.toContain('flip');
    await openMore(user);
    expect(toggle.textContent).toBe('更少设置');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(toggle.querySelector('svg')?.getAttribute('class')).toContain('flip');
  });

  it('shows the window even when inspect fails, and the error in the status line', async () => {
    const fake = nativeFor('codex').fail('inspect', '配置文件不是有效的 TOML。');
    await renderView('codex', fake);
    expect(alertTexts()).toContain('配置文件不是有效的 TOML。');
    expect(keyField().disabled).toBe(true);
  });

  it.each([
    ['codex', 'https://other.example/v1', DEFAULT_CODEX_ADDRESS],
    ['claude', 'https://other.example', 'https://other.example'],
  ] as const)('%s: a stored address %s shows as %s', async (tool, stored, shown) => {
    const fake = nativeFor(tool, { baseUrl: stored, hasKey: true, apiKey: 'sk-stored-1' });
    const user = userEvent.setup();
    await renderView(tool, fake);
    await openMore(user);
    expect((screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement).value).toBe(shown);
    expect(keyField().value).toBe('sk-stored-1');
    expect(keyField().type).toBe('password');
  });

  it('a pending link error shows after the start', async () => {
    const fake = nativeFor('codex').fail('incoming', '配置链接无效，请从网站重新打开。');
    await renderView('codex', fake);
    await waitFor(() => expect(alertTexts()).toContain('配置链接无效，请从网站重新打开。'));
  });

  it('keeps the form for the next visit; the saved state wins once over the new Inspection', async () => {
    const forms = new FormStore();
    const fake = nativeFor('claude');
    const user = userEvent.setup();
    const first = await renderView('claude', fake, frameFor('claude', forms));
    await user.type(keyField(), 'sk-typed-0123456789');
    await openMore(user);
    first.unmount();

    fake.answer('inspect', inspection('claude', { baseUrl: 'https://stored.example', apiKey: 'sk-stored' }));
    await renderView('claude', fake, frameFor('claude', forms));
    expect(keyField().value).toBe('sk-typed-0123456789');
    expect((screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement).value).toBe(DEFAULT_CLAUDE_ADDRESS);
    expect(forms.has('claude')).toBe(false);
  });
});

describe('preview and "一键配置"', () => {
  it('drops stale preview answers', async () => {
    const fake = nativeFor('claude').defer('preview');
    const user = userEvent.setup();
    await renderView('claude', fake);
    await openMore(user);
    const model = screen.getByRole('combobox', { name: '模型' });
    await user.clear(model);
    await user.type(model, 'm2');
    const pending = fake.deferred('preview');
    const newest = pending[pending.length - 1];
    await act(async () => newest.resolve('newest'));
    await act(async () => pending[0].resolve('oldest'));
    expect(screen.getByLabelText('配置预览内容').textContent).toBe('newest');
    expect(newest.args).toMatchObject({ model: 'm2', mapping: { opus: null, sonnet: null, haiku: null } });
    expect('speed' in newest.args).toBe(false);
  });

  it('a preview error shows in the block and keeps "一键配置" disabled', async () => {
    const fake = nativeFor('codex').fail('preview', '请输入有效的 API 地址。');
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await openMore(user);
    expect(screen.getByText('请输入有效的 API 地址。')).toBeTruthy();
    expect(configureButton().disabled).toBe(true);
    fake.answer('preview', 'ok');
    await user.type(screen.getByRole('combobox', { name: '模型' }), 'x');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
  });

  it.each([
    ['claude', {}, 'Claude Code 配置已保存，新会话生效。'],
    ['codex', {}, 'Codex CLI 配置已保存，新会话生效。'],
    [
      'codex',
      { installations: [{ id: 'desktop:a', kind: 'desktop', runtimeVersion: '0.1.0' }], selection: { mode: 'installed', id: 'desktop:a' } },
      '请彻底退出并重新打开 ChatGPT，即可开始使用。',
    ],
  ] as ['codex' | 'claude', Partial<TemplateStatus>, string][])('%s: configures, then the success view reads its text', async (tool, status, text) => {
    const fake = nativeFor(tool, {}, status).answer('configure', { file: 'f', backupId: 'b1' });
    const user = userEvent.setup();
    await renderView(tool, fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    const checks = fake.count('check');
    fake.answer('inspect', inspection(tool, { baseUrl: 'https://other.example/v1', hasKey: true, apiKey: 'sk-0123456789abcdef' }));
    await user.click(configureButton());
    await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());
    expect(screen.getByText(text)).toBeTruthy();
    const sent = fake.callsOf('configure')[0];
    expect(sent.connection).toEqual({ apiKey: 'sk-0123456789abcdef', baseUrl: tool === 'codex' ? DEFAULT_CODEX_ADDRESS : DEFAULT_CLAUDE_ADDRESS, model: tool === 'codex' ? 'gpt-6-astra' : 'claude-sonnet-4-6' });
    expect(sent.keepOfficialLogin).toBe(false);
    expect(tool === 'codex' ? sent.speed : sent.mapping).toEqual(tool === 'codex' ? 'standard' : { opus: null, sonnet: null, haiku: null });
    await waitFor(() => expect(fake.count('check')).toBe(checks + 1));
    await user.click(screen.getByRole('button', { name: '完成' }));
    await openMore(user);
    // Right after a configuration the address stays whatever its origin.
    expect((screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement).value).toBe('https://other.example/v1');
    expect(keyField().type).toBe('password');
  });

  it('shows a pruning warning as an error after the configuration', async () => {
    const warning = '配置已完成，但旧备份清理失败，请到历史备份中检查。';
    const fake = nativeFor('claude').answer('configure', { file: 'f', backupId: 'b', warning });
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(alertTexts()).toContain(warning));
    expect(screen.getByText('配置完成')).toBeTruthy();
  });

  it.each([
    '请输入 API 密钥。',
    '请提供有效的 API 密钥',
    'API 地址已更改或没有可复用密钥，请填写对应密钥。',
    '请输入此地址对应的密钥。',
    '无法获取模型，请检查密钥及访问权限。',
  ])('the message %s shows under the key field until the key is edited', async (message) => {
    const fake = nativeFor('claude').fail('configure', message);
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'k');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(keyField().getAttribute('aria-describedby')).toBe('key-message'));
    expect(document.getElementById('key-message')?.textContent).toBe(message);
    expect(document.querySelector('.status-bar:not([hidden])')).toBeNull();
    await user.type(keyField(), 'x');
    expect(document.getElementById('key-message')).toBeNull();
  });

  it('other failures show in the status line with the fallback for non-text errors', async () => {
    const fake = nativeFor('claude').answer('configure', () => Promise.reject(new Error('boom')));
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(alertTexts()).toContain('boom'));
  });
});

describe('configuration links', () => {
  it('a link during a configuration is applied right after it; a null answer shows nothing', async () => {
    const fake = nativeFor('codex').defer('configure');
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    expect(configureButton().textContent).toBe('处理中…');
    const before = fake.count('incoming');
    await act(async () => fake.emit('incoming-changed'));
    expect(fake.count('incoming')).toBe(before);
    fake.answer('incoming', { file: CODEX_FILE, backupId: 'b2' });
    await act(async () => fake.deferred('configure')[0].resolve({ file: CODEX_FILE, backupId: 'b1' }));
    await waitFor(() => expect(fake.count('incoming')).toBe(before + 1));
    await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());

    fake.answer('incoming', null);
    await user.click(screen.getByRole('button', { name: '完成' }));
    await act(async () => fake.emit('incoming-changed'));
    await waitFor(() => expect(fake.count('incoming')).toBe(before + 2));
    expect(screen.queryByText('配置完成')).toBeNull();
    expect(alertTexts()).toEqual([]);
  });

  it('a declined link (null) leaves the typed form and the status line as they were', async () => {
    const fake = nativeFor('claude').fail('configure', '配置文件已发生变化，请重新操作。');
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(alertTexts()).toContain('配置文件已发生变化，请重新操作。'));
    const before = fake.count('incoming');
    await act(async () => fake.emit('incoming-changed'));
    await waitFor(() => expect(fake.count('incoming')).toBe(before + 1));
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    expect(alertTexts()).toContain('配置文件已发生变化，请重新操作。');
    expect(keyField().value).toBe('sk-0123456789abcdef');
    expect(fake.count('inspect')).toBe(1);
  });
});

describe('quick switches', () => {
  const stored = { baseUrl: DEFAULT_CODEX_ADDRESS, hasKey: true, apiKey: 'sk-stored-0123456789' };

  it('switches the speed, shows the success text for 3 seconds', async () => {
    const fake = nativeFor('codex', stored).answer('switch_speed', { file: CODEX_FILE, changed: true });
    const user = userEvent.setup();
    await renderView('codex', fake);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fake.answer('inspect', inspection('codex', { ...stored, serviceTier: 'fast' }));
    await user.click(screen.getByRole('radio', { name: 'Fast' }));
    await waitFor(() => expect(statusTexts()).toContain('切换成功，新对话生效'));
    expect(fake.callsOf('switch_speed')).toEqual([{ speed: 'fast', tool: 'codex' }]);
    expect(screen.getByRole('radio', { name: 'Fast' }).getAttribute('aria-checked')).toBe('true');
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(statusTexts()).not.toContain('切换成功，新对话生效');
  });

  it.each([
    ['missing', 'standard'],
    ['fast', 'fast'],
    ['flex', null],
  ])('service tier %s selects %s', async (tier, speed) => {
    const fake = nativeFor('codex', { serviceTier: tier === 'missing' ? null : tier });
    await renderView('codex', fake);
    const checked = screen.getAllByRole('radio', { name: /^(标准|Fast)$/ }).filter((radio) => radio.getAttribute('aria-checked') === 'true');
    expect(checked.map((radio) => radio.textContent)).toEqual(speed === null ? [] : [speed === 'fast' ? 'Fast' : '标准']);
  });

  it('transport follows the file, and is disabled without a stored address', async () => {
    const fake = nativeFor('codex', { ...stored, supportsWebsockets: false }).answer('switch_transport', { file: CODEX_FILE, changed: true });
    const user = userEvent.setup();
    const view = await renderView('codex', fake);
    expect(screen.getByRole('radio', { name: 'HTTP' }).getAttribute('aria-checked')).toBe('true');
    await user.click(screen.getByRole('radio', { name: 'WS' }));
    expect(fake.callsOf('switch_transport')).toEqual([{ supportsWebsockets: true, tool: 'codex' }]);
    view.unmount();
    await renderView('codex', nativeFor('codex'));
    expect(screen.getByRole('radiogroup', { name: '传输协议' }).querySelector('[aria-disabled="true"]')).toBeTruthy();
  });

  it('shows its label as a tooltip while hovered, hidden by Escape', async () => {
    const fake = nativeFor('codex', stored);
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.hover(screen.getByRole('radiogroup', { name: '速度' }));
    expect(screen.getByRole('tooltip').textContent).toBe('速度');
    fireEvent.keyDown(screen.getByRole('radiogroup', { name: '速度' }), { key: 'Escape' });
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it.each([
    ['api fails without a gateway, a key typed', 'api', 'sk-typed', '请先完成 API 密钥配置。', 'status', '请点击一键配置'],
    ['api fails without a gateway, no key', 'api', '', '请先完成 API 密钥配置。', 'key', '请输入 API 密钥。'],
    ['another failure', 'api', '', '检测到默认 profile，请选择对应的 .config.toml 文件。', 'alert', '检测到默认 profile，请选择对应的 .config.toml 文件。'],
    ['a success', 'api', '', null, 'status', '切换成功，新对话生效'],
  ] as const)('the channel switch: %s', async (_, channel, key, failure, where, text) => {
    const fake = nativeFor('codex', { modelChannel: 'official' });
    if (failure) fake.fail('switch_channel', failure);
    else fake.answer('switch_channel', { file: CODEX_FILE, changed: true });
    const user = userEvent.setup();
    await renderView('codex', fake);
    if (key) await user.type(keyField(), key);
    await user.click(screen.getByRole('radio', { name: channel === 'api' ? 'API' : '官方' }));
    await waitFor(() => expect(fake.count('switch_channel')).toBe(1));
    if (where === 'key') await waitFor(() => expect(document.getElementById('key-message')?.textContent).toBe(text));
    else if (where === 'alert') await waitFor(() => expect(alertTexts()).toContain(text));
    else await waitFor(() => expect(statusTexts()).toContain(text));
  });

  it.each([
    [{ status: 'apiKey', canLogin: true }, 'Codex 当前使用 API Key 登录，请先登录 ChatGPT。', true],
    [{ status: 'missing', canLogin: true }, '登录 ChatGPT 后即可切换到官方。', true],
    [{ status: 'missing', canLogin: false }, '请在 Codex 桌面版登录，返回后会自动切换。', false],
  ])('"官方" without a ChatGPT login opens the dialog: %j', async (official, text, login) => {
    const fake = nativeFor('codex', stored).answer('official_login_status', official);
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.click(screen.getByRole('radio', { name: '官方' }));
    const dialog = await screen.findByRole('dialog', { name: '切换到官方' });
    expect(within(dialog).getByText(text)).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: '登录 ChatGPT 并切换' }) !== null).toBe(login);
    expect(fake.count('switch_channel')).toBe(0);
  });

  it('"官方" with a ChatGPT login switches at once', async () => {
    const fake = nativeFor('codex', stored)
      .answer('official_login_status', { status: 'chatgpt', canLogin: true })
      .answer('switch_channel', { file: CODEX_FILE, changed: true });
    const user = userEvent.setup();
    await renderView('codex', fake);
    fake.answer('inspect', inspection('codex', { ...stored, modelChannel: 'official' }));
    await user.click(screen.getByRole('radio', { name: '官方' }));
    await waitFor(() => expect(screen.getByRole('radio', { name: '官方' }).getAttribute('aria-checked')).toBe('true'));
    expect(fake.callsOf('switch_channel')).toEqual([{ channel: 'official', tool: 'codex' }]);
    // The picked channel goes with the next preview.
    await waitFor(() => expect(last(fake.callsOf('preview'))?.modelChannel).toBe('official'));
  });
});

describe('the official login', () => {
  async function openDialog(official = { status: 'missing', canLogin: true }) {
    const fake = nativeFor('codex').answer('official_login_status', official).defer('login_official');
    const user = userEvent.setup();
    await renderView('codex', fake);
    await user.click(screen.getByRole('radio', { name: '官方' }));
    await screen.findByRole('dialog', { name: '切换到官方' });
    return { fake, user };
  }

  it('a cancelled login closes the dialog; "取消登录" asks the native side', async () => {
    const { fake, user } = await openDialog();
    await user.click(screen.getByRole('button', { name: '登录 ChatGPT 并切换' }));
    expect(screen.getByText('请在浏览器完成 ChatGPT 登录。')).toBeTruthy();
    expect((screen.getByRole('button', { name: '关闭切换到官方' }) as HTMLButtonElement).disabled).toBe(true);
    fake.answer('cancel_official_login', null);
    await user.click(screen.getByRole('button', { name: '取消登录' }));
    expect(fake.count('cancel_official_login')).toBe(1);
    await act(async () => fake.deferred('login_official')[0].resolve(false));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '切换到官方' })).toBeNull());
  });

  it('a login that leaves no ChatGPT account keeps the dialog with the error', async () => {
    const { fake, user } = await openDialog();
    await user.click(screen.getByRole('button', { name: '登录 ChatGPT 并切换' }));
    fake.answer('official_login_status', { status: 'apiKey', canLogin: true });
    await act(async () => fake.deferred('login_official')[0].resolve(true));
    const dialog = screen.getByRole('dialog', { name: '切换到官方' });
    await waitFor(() => expect(within(dialog).getByText('当前配置目录仍未检测到 ChatGPT 登录，请重试。')).toBeTruthy());
    expect(within(dialog).getByText('Codex 当前使用 API Key 登录，请先登录 ChatGPT。')).toBeTruthy();
  });

  it('re-checks on window focus and switches once logged in', async () => {
    const { fake } = await openDialog({ status: 'missing', canLogin: false });
    fake.answer('official_login_status', { status: 'chatgpt', canLogin: false }).answer('switch_channel', { file: CODEX_FILE, changed: true });
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '切换到官方' })).toBeNull());
    expect(fake.callsOf('switch_channel')).toEqual([{ channel: 'official', tool: 'codex' }]);
    expect(statusTexts()).toContain('切换成功，新对话生效');
  });

  it('"保留官方登录" without an official account asks first', async () => {
    const fake = nativeFor('codex').answer('has_official_login', false);
    const user = userEvent.setup();
    await renderView('codex', fake);
    const box = screen.getByRole('checkbox', { name: '保留官方登录' }) as HTMLInputElement;
    await user.click(box);
    const dialog = await screen.findByRole('dialog', { name: '开启保留官方登录' });
    expect(within(dialog).getByText('当前未检测到官方账号，是否仍要开启“保留官方登录”？')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: '保持关闭' }));
    expect(box.checked).toBe(false);
    await user.click(box);
    await user.click(await screen.findByRole('button', { name: '仍要开启' }));
    expect(box.checked).toBe(true);
    await waitFor(() => expect(last(fake.callsOf('preview'))?.keepOfficialLogin).toBe(true));
    await user.click(box);
    expect(box.checked).toBe(false);
  });
});

describe('the model list and the configuration file', () => {
  it.each([
    ['no key', {}, '', '填写密钥后可获取模型列表。', 0],
    ['the stored key at another address', { baseUrl: 'https://stored.example', hasKey: true, apiKey: 'sk-stored' }, '', '点击刷新可获取新地址的模型列表。', 0],
    ['a typed key', {}, 'sk-typed', '未获取到模型列表。', 1],
  ])('%s', async (_, inspected, typed, help, requests) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = nativeFor('claude', inspected);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderView('claude', fake);
    if (typed) await user.type(keyField(), typed);
    if ('baseUrl' in inspected) {
      await openMore(user);
      await user.clear(screen.getByRole('combobox', { name: 'API 地址' }));
      await user.type(screen.getByRole('combobox', { name: 'API 地址' }), 'https://new.example');
    } else {
      await openMore(user);
    }
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(document.getElementById('models-help')?.textContent).toBe(help));
    expect(fake.count('models')).toBe(requests);
    if ('baseUrl' in inspected) {
      fake.answer('models', ['claude-opus-4-1']);
      await user.click(screen.getByRole('button', { name: '刷新' }));
      await act(async () => vi.advanceTimersByTime(400));
      await waitFor(() => expect(fake.count('models')).toBe(1));
      expect(fake.callsOf('models')[0]).toEqual({ apiKey: 'sk-stored', baseUrl: 'https://new.example', tool: 'claude' });
    }
  });

  it('a Codex key stored for an unknown gateway is not sent to the default address before "刷新"', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = nativeFor('codex', { baseUrl: 'https://other.example/v1', hasKey: true, apiKey: 'sk-stored-0123456789' });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderView('codex', fake);
    await openMore(user);
    expect((screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement).value).toBe(DEFAULT_CODEX_ADDRESS);
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(document.getElementById('models-help')?.textContent).toBe('点击刷新可获取新地址的模型列表。');
    expect(fake.count('models')).toBe(0);
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-stored-0123456789', baseUrl: DEFAULT_CODEX_ADDRESS, tool: 'codex' }]));
  });

  it('fills the tier selects with the fetched models and sends the mapping', async () => {
    const fake = nativeFor('claude', { model: 'claude-sonnet-4-6' }).answer('models', ['claude-opus-4-1', 'claude-haiku-4-5']);
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'sk-typed');
    await openMore(user);
    await waitFor(() => expect(fake.count('models')).toBe(1), { timeout: 2000 });
    const opus = screen.getByRole('button', { name: 'Opus 模型' });
    expect(opus.textContent).toBe('跟随所选模型');
    expect(screen.getByRole('button', { name: 'Sonnet 模型' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Haiku 模型' })).toBeTruthy();
    await user.click(opus);
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual([
      '跟随所选模型',
      'claude-sonnet-4-6',
      'claude-opus-4-1',
      'claude-haiku-4-5',
    ]);
    await user.click(screen.getByRole('option', { name: 'claude-opus-4-1' }));
    await waitFor(() => expect(last(fake.callsOf('preview'))?.mapping).toEqual({ opus: 'claude-opus-4-1', sonnet: null, haiku: null }));
  });

  it('"更改" loads the chosen file; failures show under the row', async () => {
    const fake = nativeFor('codex').fail('open_config_file', '配置文件尚未创建，请先完成配置。');
    const user = userEvent.setup();
    await renderView('codex', fake);
    await openMore(user);
    await user.click(screen.getByRole('button', { name: '打开' }));
    await waitFor(() => expect(screen.getByText('配置文件尚未创建，请先完成配置。').className).toBe('field-message'));
    expect(alertTexts()).toEqual(['配置文件尚未创建，请先完成配置。']);
    fake.answer('choose', inspection('codex', { file: '/home/u/work/team.config.toml' }));
    await user.click(screen.getByRole('button', { name: '更改' }));
    await waitFor(() => expect((screen.getByLabelText('配置文件') as HTMLInputElement).value).toBe('/home/u/work/team.config.toml'));
    expect(screen.queryByText('配置文件尚未创建，请先完成配置。')).toBeNull();
  });
});

describe('installers and hints', () => {
  it('no Codex at all: the install card, then the watch until an installation appears', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = nativeFor('codex', {}, { installations: [], selection: { mode: 'auto' }, needsSelection: true }).answer('open_chatgpt_installer', null);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderView('codex', fake);
    expect(screen.getByText('未检测到 ChatGPT')).toBeTruthy();
    expect(screen.getByText('请先下载安装 ChatGPT 桌面版，完成后开放配置功能。')).toBeTruthy();
    expect(screen.queryByLabelText('API 密钥')).toBeNull();
    const checks = fake.count('check');
    await user.click(screen.getByRole('button', { name: '下载桌面版' }));
    expect(fake.callsOf('open_chatgpt_installer')).toEqual([{ directDownload: false, tool: 'codex' }]);
    await waitFor(() => expect(fake.count('check')).toBe(checks + 1));
    expect(last(fake.callsOf('check'))).toEqual({ selection: null, force: true, tool: 'codex' });
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(fake.count('check')).toBe(checks + 2);
    fake.answer('check', templateStatus('codex'));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.getByLabelText('API 密钥')).toBeTruthy());
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(fake.count('check')).toBe(checks + 3);
  });

  it('an installer failure shows with its address to copy', async () => {
    const fake = nativeFor('claude', {}, { installations: [] }).fail('open_claude_installer', '无法打开 Claude Code 安装指南。');
    const user = userEvent.setup();
    await renderView('claude', fake);
    expect(statusTexts()).toContain('未检测到 Claude Code，可先保存配置，安装后新会话生效。');
    await user.click(screen.getByRole('button', { name: '安装指南' }));
    await waitFor(() => expect(alertTexts()).toContain('无法打开 Claude Code 安装指南。'));
    await user.click(screen.getByRole('button', { name: '关闭提示' }));
    // The hint comes back; closing it hides it for this view.
    await user.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(document.querySelector('.status-bar:not([hidden])')).toBeNull();
  });

  it('the desktop hint of the ChatGPT tab is dismissed for good', async () => {
    const fake = nativeFor('codex').answer('open_chatgpt_installer', null);
    const user = userEvent.setup();
    const view = await renderView('codex', fake);
    expect(statusTexts()).toContain('未检测到桌面版，Codex CLI 可正常配置');
    await user.click(within(document.querySelector('.status-bar') as HTMLElement).getByRole('button', { name: '下载桌面版' }));
    expect(fake.count('open_chatgpt_installer')).toBe(1);
    await user.click(screen.getByRole('button', { name: '关闭提示' }));
    expect(localStorage.getItem('velkaris.desktop-install-hint-dismissed')).toBe('true');
    view.unmount();
    await renderView('codex', nativeFor('codex'));
    expect(statusTexts()).not.toContain('未检测到桌面版，Codex CLI 可正常配置');
  });
});

describe('the stored key goes only to its own address', () => {
  const STORED = 'sk-stored-0123456789';
  const storedAt = { codex: `${PRESET_ORIGINS[1]}/v1`, claude: 'https://stored.example' } as const;
  const other = { codex: `${PRESET_ORIGINS[2]}/v1`, claude: 'https://other.example' } as const;
  const addressField = () => screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement;

  // The native guard: an empty key keeps the stored key only at the stored address.
  function guarded(tool: ClientTool, stored: string) {
    return nativeFor(tool, { baseUrl: stored, hasKey: true, apiKey: STORED }).answer('configure', (args: Record<string, unknown>) => {
      const connection = args.connection as { apiKey: string; baseUrl: string };
      if (connection.apiKey === '' && connection.baseUrl !== stored) return Promise.reject('请输入此地址对应的密钥。');
      return { file: 'f', backupId: 'b1' };
    });
  }

  // The whole address at once: what matters here is the address, not the keystrokes.
  async function typeAddress(_user: ReturnType<typeof userEvent.setup>, address: string) {
    fireEvent.change(addressField(), { target: { value: address } });
  }

  it.each([
    ['codex', 'another address', other.codex, '', ''],
    ['claude', 'another address', other.claude, '', ''],
    ['codex', 'its own address with a trailing "/"', `${storedAt.codex}/`, '', STORED],
    ['claude', 'another address and a typed key', other.claude, 'sk-typed-0123456789', 'sk-typed-0123456789'],
  ] as const)('%s, %s (%s), typed key %j: "一键配置" sends the key %j', async (tool, _, address, typed, sent) => {
    const fake = guarded(tool, storedAt[tool]);
    const user = userEvent.setup();
    await renderView(tool, fake);
    await openMore(user);
    await typeAddress(user, address);
    if (typed) fireEvent.change(keyField(), { target: { value: typed } });
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(fake.count('configure')).toBe(1));
    expect((fake.callsOf('configure')[0].connection as { apiKey: string }).apiKey).toBe(sent);
    if (sent === '') {
      await waitFor(() => expect(document.getElementById('key-message')?.textContent).toBe('请输入此地址对应的密钥。'));
    } else {
      await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());
    }
  });

  it.each([
    ['codex', 'typed', (user: ReturnType<typeof userEvent.setup>) => user.type(keyField(), STORED)],
    [
      'claude',
      'pasted',
      async (user: ReturnType<typeof userEvent.setup>) => {
        await user.click(keyField());
        await user.paste(STORED);
      },
    ],
  ] as const)('%s: the stored key %s again for another address goes as typed', async (tool, _, enter) => {
    const fake = guarded(tool, storedAt[tool]);
    const user = userEvent.setup();
    await renderView(tool, fake);
    await openMore(user);
    await typeAddress(user, other[tool]);
    await user.click(screen.getByRole('button', { name: '清空输入的密钥' }));
    await enter(user);
    expect(keyField().value).toBe(STORED);
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());
    expect(fake.callsOf('configure')[0].connection).toMatchObject({ apiKey: STORED, baseUrl: other[tool] });
  });

  it('the refusal brings the key field into view and gives it the focus', async () => {
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView');
    const fake = guarded('codex', storedAt.codex);
    const user = userEvent.setup();
    await renderView('codex', fake);
    await openMore(user);
    await typeAddress(user, other.codex);
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(document.getElementById('key-message')?.textContent).toBe('请输入此地址对应的密钥。'));
    expect(document.activeElement).toBe(keyField());
    expect(scrolled.mock.contexts).toContain(keyField());
    // The user types the key for this address, and it goes.
    await user.clear(keyField());
    await user.type(keyField(), 'sk-other-0123456789');
    expect(document.getElementById('key-message')).toBeNull();
    await user.click(configureButton());
    await waitFor(() => expect(screen.getByText('配置完成')).toBeTruthy());
    expect(last(fake.callsOf('configure'))?.connection).toMatchObject({ apiKey: 'sk-other-0123456789' });
    scrolled.mockRestore();
  });

  it('a Codex key stored for an unknown gateway, shown at the default address, is not sent with it', async () => {
    const unknown = 'https://unknown.example/v1';
    const fake = guarded('codex', unknown);
    const user = userEvent.setup();
    await renderView('codex', fake);
    await openMore(user);
    expect(addressField().value).toBe(DEFAULT_CODEX_ADDRESS);
    expect(keyField().value).toBe(STORED);
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    await user.click(configureButton());
    await waitFor(() => expect(document.getElementById('key-message')?.textContent).toBe('请输入此地址对应的密钥。'));
    expect(fake.callsOf('configure')[0].connection).toEqual({ apiKey: '', baseUrl: DEFAULT_CODEX_ADDRESS, model: 'gpt-6-astra' });
  });

  // Leaves the tab with the form as `change` made it and comes back; the restored form must ask for
  // nothing until "刷新".
  async function revisit(tool: ClientTool, stored: string, change: (user: ReturnType<typeof userEvent.setup>) => Promise<void>) {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const forms = new FormStore();
    const fake = guarded(tool, stored).answer('measure_api_addresses', {});
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const first = await renderView(tool, fake, frameFor(tool, forms));
    await openMore(user);
    await change(user);
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(document.getElementById('models-help')?.textContent).toBe('点击刷新可获取新地址的模型列表。');
    first.unmount();
    await renderView(tool, fake, frameFor(tool, forms));
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(fake.count('models')).toBe(0);
    expect(document.getElementById('models-help')?.textContent).toBe('点击刷新可获取新地址的模型列表。');
    return { fake, user };
  }

  it.each(['codex', 'claude'] as const)('%s: a typed address is not asked for models after switching tabs and back', async (tool) => {
    const { fake, user } = await revisit(tool, storedAt[tool], (user) => typeAddress(user, other[tool]));
    expect(addressField().value).toBe(other[tool]);
    // "刷新" is the user's own request for the new address.
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(fake.callsOf('models')).toEqual([{ apiKey: STORED, baseUrl: other[tool], tool }]));
  });

  it('a preset picked on the ChatGPT tab is not asked for models after switching tabs and back', async () => {
    await revisit('codex', storedAt.codex, async (user) => {
      await user.click(screen.getByRole('button', { name: '选择 API 地址' }));
      await user.click(await screen.findByRole('option', { name: new RegExp(`^${other.codex}`) }));
    });
    expect(addressField().value).toBe(other.codex);
  });

  it('the default address that took the place of an unknown stored one is not asked after switching tabs and back', async () => {
    await revisit('codex', 'https://unknown.example/v1', async () => undefined);
    expect(addressField().value).toBe(DEFAULT_CODEX_ADDRESS);
  });

  it('a form refreshed for its address stays refreshed when restored', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const forms = new FormStore();
    const fake = guarded('claude', storedAt.claude);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const first = await renderView('claude', fake, frameFor('claude', forms));
    await openMore(user);
    await typeAddress(user, other.claude);
    await user.click(screen.getByRole('button', { name: '刷新' }));
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(fake.count('models')).toBe(1));
    first.unmount();
    await renderView('claude', fake, frameFor('claude', forms));
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(fake.count('models')).toBe(2));
    expect(last(fake.callsOf('models'))).toEqual({ apiKey: STORED, baseUrl: other.claude, tool: 'claude' });
  });
});

describe('tabs', () => {
  const tabStates = () => screen.getAllByRole('tab').map((tab) => tab.hasAttribute('disabled'));

  it.each(['codex', 'claude'] as const)('%s: stay enabled through the start-up link check, disabled during a user action', async (tool) => {
    const fake = nativeFor(tool).defer('incoming').defer('backups');
    const user = userEvent.setup();
    await renderView(tool, fake);
    await waitFor(() => expect(fake.deferred('incoming')).toHaveLength(1));
    expect(tabStates()).toEqual([false, false, false]);
    await act(async () => fake.deferred('incoming')[0].resolve(null));
    expect(tabStates()).toEqual([false, false, false]);

    await user.click(screen.getByRole('button', { name: '设置' }));
    await user.click(screen.getByRole('button', { name: '历史备份' }));
    await waitFor(() => expect(fake.deferred('backups')).toHaveLength(1));
    expect(tabStates()).toEqual([true, true, true]);
    await act(async () => fake.deferred('backups')[0].reject('无法读取备份。'));
    await waitFor(() => expect(tabStates()).toEqual([false, false, false]));
  });
});

describe('an address is asked for its models once the user is done with it', () => {
  const KEY = 'sk-typed-0123456789';
  const TYPED = 'https://127.0.0.1:44355/v1';
  const addressField = () => screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement;
  const asked = (fake: ReturnType<typeof nativeFor>) => fake.callsOf('models').map((call) => call.baseUrl);

  async function typeLetterByLetter(user: ReturnType<typeof userEvent.setup>, address: string) {
    await user.clear(addressField());
    for (const letter of address) {
      await user.type(addressField(), letter);
      // A pause well past the wait for the model list.
      await act(async () => vi.advanceTimersByTime(1_000));
    }
  }

  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, string]>([
    ['the field loses the focus', (user) => user.tab(), TYPED],
    ['Enter is pressed', (user) => user.keyboard('{Enter}'), TYPED],
    ['"刷新" is pressed', (user) => user.click(screen.getByRole('button', { name: '刷新' })), TYPED],
    [
      'a preset is picked from the list',
      async (user) => {
        await user.click(screen.getByRole('button', { name: '选择 API 地址' }));
        await user.clear(addressField());
        await user.click(await screen.findByRole('option', { name: new RegExp(`^${PRESET_ORIGINS[1]}/v1`) }));
      },
      `${PRESET_ORIGINS[1]}/v1`,
    ],
  ])('typed letter by letter with pauses, nothing is asked until %s', async (_, finish, address) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = nativeFor('codex');
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderView('codex', fake);
    await openMore(user);
    await user.type(keyField(), KEY);
    // The key alone, for the address as loaded: asked 400 ms after its last change.
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(asked(fake)).toEqual([DEFAULT_CODEX_ADDRESS]));
    await typeLetterByLetter(user, TYPED);
    expect(asked(fake)).toEqual([DEFAULT_CODEX_ADDRESS]);
    expect(document.getElementById('models-help')?.textContent).toBe('');
    await finish(user);
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(asked(fake)).toEqual([DEFAULT_CODEX_ADDRESS, address]));
    expect(last(fake.callsOf('models'))?.apiKey).toBe(KEY);

    // Once done, a change of the key alone asks again.
    await user.type(keyField(), 'x');
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(last(fake.callsOf('models'))).toEqual({ apiKey: `${KEY}x`, baseUrl: address, tool: 'codex' }));
  });

  it('an address left while edited stays unasked when the tab comes back, until the user is done with it', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const forms = new FormStore();
    const fake = nativeFor('claude');
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const first = await renderView('claude', fake, frameFor('claude', forms));
    await openMore(user);
    await user.type(keyField(), KEY);
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(fake.count('models')).toBe(1));
    fireEvent.change(addressField(), { target: { value: 'https://127.0.0.1:4435' } });
    first.unmount();
    await renderView('claude', fake, frameFor('claude', forms));
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(fake.count('models')).toBe(1);
    await user.click(addressField());
    await user.type(addressField(), '5');
    await user.keyboard('{Enter}');
    await act(async () => vi.advanceTimersByTime(400));
    await waitFor(() => expect(asked(fake)).toEqual([DEFAULT_CLAUDE_ADDRESS, 'https://127.0.0.1:44355']));
  });
});

describe('the keyboard and a screen reader', () => {
  it('"一键配置" from the keyboard: the success heading takes the focus and "配置完成" is said; "完成": the form\'s heading', async () => {
    const fake = nativeFor('claude').answer('configure', { file: 'f', backupId: 'b1' });
    const user = userEvent.setup();
    await renderView('claude', fake);
    await user.type(keyField(), 'sk-0123456789abcdef');
    await waitFor(() => expect(configureButton().disabled).toBe(false));
    configureButton().focus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: '配置完成' })));
    expect(statusTexts()).toContain('配置完成Claude Code 配置已保存，新会话生效。');
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '完成' }));
    await user.keyboard('{Enter}');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: '配置 Claude Code' })));
  });

  it('the configuration preview takes the focus, as the backup preview does', async () => {
    const user = userEvent.setup();
    await renderView('codex', nativeFor('codex'));
    await openMore(user);
    expect(screen.getByLabelText('配置预览内容').tabIndex).toBe(0);
  });
});
