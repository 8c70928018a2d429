import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToolClient } from '../client';
import type { Frame } from '../frame';
import { FormStore } from '../forms';
import { DEFAULT_CLAUDE_ADDRESS } from '../gateways';
import { desktopState } from '../test/desktop';
import { type FakeNative, installFakeNative } from '../test/fakeNative';
import type { DesktopState } from '../types';
import { ClaudeDesktopView, FORM_KEY, INSTALLATION_KEY, NO_MODEL, SAVED } from './ClaudeDesktopView';

const INSTALLED = { installed: true, platform: 'linux', runtimeMissing: false };
const MISSING = { installed: false, platform: 'linux', runtimeMissing: false };
const KEY = 'sk-stored-0123456789abcdef';
const LISTED = ['gpt-5', 'claude-sonnet-4-5', 'claude-opus-4-1', 'claude-sonnet-4-6', 'claude-haiku-4-5'];
const ORDERED = ['claude-opus-4-1', 'claude-sonnet-4-6', 'claude-sonnet-4-5', 'claude-haiku-4-5'];

function native(installation: unknown = INSTALLED, status: DesktopState = desktopState()): FakeNative {
  return installFakeNative()
    .answer('claude_desktop_installation', installation)
    .answer('claude_desktop_status', status)
    .answer('models', LISTED)
    .answer('configure_claude_desktop', (args: Record<string, unknown>) => {
      const connection = args.connection as { apiKey: string };
      const key = connection.apiKey.trim() === '' ? KEY : connection.apiKey;
      return desktopState({ hasKey: true, apiKey: key, configured: true });
    })
    .answer('open_claude_desktop_installer', null)
    .answer('incoming_claude_desktop', null);
}

function frame(forms = new FormStore()): Frame {
  return {
    tool: 'claude-desktop',
    selectTool: () => undefined,
    forms,
    appearance: 'dark',
    setAppearance: () => undefined,
    tabFocus: { current: false },
  };
}

function mount(forms?: FormStore) {
  return render(<ClaudeDesktopView client={createToolClient('claude')} frame={frame(forms)} />);
}

const tick = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const keyField = () => screen.getByLabelText('API 密钥') as HTMLInputElement;
const modelField = () => screen.getByRole('combobox', { name: '模型' }) as HTMLInputElement;
const addressField = () => screen.getByRole('combobox', { name: 'API 地址' }) as HTMLInputElement;
const configureButton = () => screen.getByRole('button', { name: /^(一键配置|处理中…)$/ }) as HTMLButtonElement;
const help = () => document.getElementById('models-help')?.textContent ?? '';
const type = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
async function openMore() {
  click('更多设置');
  await tick();
}

describe('ClaudeDesktopView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('its title row carries the toggle every tab shares', async () => {
    native();
    mount();
    await tick();
    const toggle = screen.getByRole('button', { name: '更多设置' });
    expect(toggle.className).toBe('plain-button more-toggle');
    expect(toggle.closest('.card-head')?.querySelector('h1')?.textContent).toBe('配置 Claude 桌面版');
    expect(toggle.getAttribute('aria-controls')).toBe('desktop-more');
    await openMore();
    expect(toggle.textContent).toBe('更少设置');
    expect(toggle.querySelector('svg')?.getAttribute('class')).toContain('flip');
  });

  describe('the installation watch', () => {
    it('asks at once and every 10 seconds until installed, then only on window focus', async () => {
      const fake = native().sequence('claude_desktop_installation', MISSING, MISSING, INSTALLED);
      mount();
      await tick();
      expect(fake.count('claude_desktop_installation')).toBe(1);
      expect(screen.getByRole('heading', { name: '未检测到 Claude 桌面版' })).toBeTruthy();
      expect(screen.getByText('请先下载安装 Claude 桌面版，完成后开放配置功能。')).toBeTruthy();
      await tick(9_999);
      expect(fake.count('claude_desktop_installation')).toBe(1);
      await tick(1);
      expect(fake.count('claude_desktop_installation')).toBe(2);
      await tick(10_000);
      expect(fake.count('claude_desktop_installation')).toBe(3);
      // Installed: the form takes the card's place and the polling stops.
      expect(screen.getByRole('heading', { name: '配置 Claude 桌面版' })).toBeTruthy();
      expect(screen.queryByText('未检测到 Claude 桌面版')).toBeNull();
      await tick(60_000);
      expect(fake.count('claude_desktop_installation')).toBe(3);
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(fake.count('claude_desktop_installation')).toBe(4);
    });

    it('keeps polling while the runtime is missing', async () => {
      const fake = native({ ...INSTALLED, runtimeMissing: true });
      mount();
      await tick(20_000);
      expect(fake.count('claude_desktop_installation')).toBe(3);
    });

    it('never asks twice at a time', async () => {
      const fake = native().defer('claude_desktop_installation');
      mount();
      await tick(30_000);
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(fake.count('claude_desktop_installation')).toBe(1);
      await act(async () => fake.deferred('claude_desktop_installation')[0].resolve(MISSING));
      await tick(10_000);
      expect(fake.count('claude_desktop_installation')).toBe(2);
    });

    it.each([
      ['the message received', '读取版本超时。', '读取版本超时。'],
      ['the fallback text', null, '无法检测安装状态，请重试。'],
    ])('shows a failure on the install card with %s, and "重新检测" asks again', async (_, failure, shown) => {
      const fake = native();
      fake.sequence(
        'claude_desktop_installation',
        () => {
          throw failure ?? { not: 'a text' };
        },
        MISSING,
      );
      mount();
      await tick();
      expect(screen.getByRole('heading', { name: '无法检测 Claude 桌面版' })).toBeTruthy();
      expect(screen.getByText(shown)).toBeTruthy();
      click('重新检测');
      await tick();
      expect(fake.count('claude_desktop_installation')).toBe(2);
      expect(screen.getByRole('heading', { name: '未检测到 Claude 桌面版' })).toBeTruthy();
    });

    it('says a failed check as an alert, and moves the focus from "重新检测" to the form once it is found', async () => {
      const fake = native();
      fake.sequence('claude_desktop_installation', () => {
        throw '读取版本超时。';
      }, INSTALLED);
      mount();
      await tick();
      expect(screen.getByRole('alert').textContent).toBe('无法检测 Claude 桌面版读取版本超时。');
      screen.getByRole('button', { name: '重新检测' }).focus();
      click('重新检测');
      await tick();
      expect(document.activeElement).toBe(screen.getByRole('heading', { name: '配置 Claude 桌面版' }));
      expect(fake.count('claude_desktop_installation')).toBe(2);
    });

    it('ignores a failure once an installation is known, and remembers it for the next visit', async () => {
      const forms = new FormStore();
      const fake = native().sequence('claude_desktop_installation', INSTALLED, () => {
        throw '读取版本超时。';
      });
      const first = mount(forms);
      await tick();
      expect(forms.get(INSTALLATION_KEY)).toEqual(INSTALLED);
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(fake.count('claude_desktop_installation')).toBe(2);
      expect(screen.queryByText('读取版本超时。')).toBeNull();
      expect(screen.getByRole('heading', { name: '配置 Claude 桌面版' })).toBeTruthy();
      first.unmount();
      // The next visit shows the form before its own check answers.
      fake.defer('claude_desktop_installation');
      const second = mount(forms);
      expect(screen.getByRole('heading', { name: '配置 Claude 桌面版' })).toBeTruthy();
      // The app went away meanwhile: the card, at once on the visit after, and still no failure shown.
      await act(async () => fake.deferred('claude_desktop_installation')[0].resolve(MISSING));
      second.unmount();
      fake.fail('claude_desktop_installation', '读取版本超时。');
      mount(forms);
      await tick();
      expect(screen.getByRole('heading', { name: '未检测到 Claude 桌面版' })).toBeTruthy();
      expect(screen.queryByText('读取版本超时。')).toBeNull();
    });

    it('opens the installer from the card; its error keeps the address on a line of its own', async () => {
      const fake = native(MISSING).fail('open_claude_desktop_installer', '无法打开下载页面，请手动访问 https://claude.example/download');
      mount();
      await tick();
      click('下载桌面版');
      await tick();
      expect(fake.count('open_claude_desktop_installer')).toBe(1);
      expect(screen.getByRole('alert').textContent).toContain('https://claude.example/download');
      expect(screen.getByRole('button', { name: '复制链接' })).toBeTruthy();
    });
  });

  describe('the form', () => {
    it('shows the form with "一键配置" disabled while the installation is not yet known', async () => {
      const fake = native().defer('claude_desktop_installation');
      mount();
      await tick();
      expect(screen.getByRole('heading', { name: '配置 Claude 桌面版' })).toBeTruthy();
      type(keyField(), 'sk-typed-0123456789');
      expect(configureButton().disabled).toBe(true);
      await act(async () => fake.deferred('claude_desktop_installation')[0].resolve(INSTALLED));
      expect(configureButton().disabled).toBe(false);
    });

    it('loads the first status once: key, sorted models, address, model and options', async () => {
      const forms = new FormStore();
      const fake = native(
        INSTALLED,
        desktopState({
          hasKey: true,
          apiKey: KEY,
          baseUrl: 'https://gw.example',
          model: 'claude-sonnet-4-5',
          models: ['claude-sonnet-4-5', 'gpt-5', 'claude-opus-4-1'],
          modelDiscovery: false,
          allowAllWebsites: true,
        }),
      );
      const first = mount(forms);
      await tick();
      await openMore();
      expect(keyField().value).toBe(KEY);
      expect(addressField().value).toBe('https://gw.example');
      expect(modelField().value).toBe('claude-sonnet-4-5');
      expect((screen.getByRole('checkbox', { name: '启用模型发现' }) as HTMLInputElement).checked).toBe(false);
      expect((screen.getByRole('checkbox', { name: '启用 1M 上下文' }) as HTMLInputElement).checked).toBe(true);
      expect((screen.getByRole('checkbox', { name: '允许访问所有网站' }) as HTMLInputElement).checked).toBe(true);
      expect(forms.get<{ models: string[] }>(FORM_KEY)?.models).toEqual(['claude-opus-4-1', 'claude-sonnet-4-5']);
      first.unmount();
      // A later visit restores the form without asking again.
      mount(forms);
      await tick();
      expect(fake.count('claude_desktop_status')).toBe(1);
      expect(keyField().value).toBe(KEY);
      expect(screen.getByRole('button', { name: '更少设置' })).toBeTruthy();
    });

    it('starts from the defaults, keeps the form disabled while loading, and shows a failure with its fallback', async () => {
      const fake = native().defer('claude_desktop_status');
      mount();
      await tick();
      await openMore();
      expect(addressField().value).toBe(DEFAULT_CLAUDE_ADDRESS);
      expect(modelField().value).toBe('');
      expect(keyField().disabled).toBe(true);
      expect(configureButton().disabled).toBe(true);
      await act(async () => fake.deferred('claude_desktop_status')[0].reject({} as unknown as string));
      expect(screen.getByRole('alert').textContent).toBe('无法读取桌面版状态。');
      expect(keyField().disabled).toBe(false);
    });

    it.each<[string, Partial<DesktopState>, string | null, string]>([
      ['a stored key that can be read', { hasKey: true, apiKey: KEY }, '留空继续使用当前密钥', KEY],
      ['a stored key the app keeps encrypted', { hasKey: true, apiKey: null }, '密钥已由 Claude 加密，留空继续使用', ''],
      ['no stored key', {}, null, ''],
    ])('the key field with %s', async (_, status, placeholder, value) => {
      native(INSTALLED, desktopState(status));
      mount();
      await tick();
      expect(keyField().getAttribute('placeholder')).toBe(placeholder);
      expect(keyField().value).toBe(value);
      expect(keyField().required).toBe(!status.hasKey);
      expect(keyField().type).toBe('password');
      click('显示密钥');
      expect(keyField().type).toBe('text');
      click('隐藏密钥');
      expect(keyField().type).toBe('password');
    });

    it.each<[string, unknown, Partial<DesktopState>, string, boolean]>([
      ['not installed', MISSING, {}, 'sk-typed-0123456789', false],
      ['installed, no key at all', INSTALLED, {}, '', false],
      ['installed, only blanks typed', INSTALLED, {}, '   ', false],
      ['installed, a key typed', INSTALLED, {}, 'sk-typed-0123456789', true],
      ['installed, an encrypted stored key and an empty field', INSTALLED, { hasKey: true, apiKey: null }, '', true],
      ['installed, a readable stored key cleared', INSTALLED, { hasKey: true, apiKey: KEY }, '', true],
    ])('"一键配置" when %s', async (_, installation, status, typed, enabled) => {
      native(installation, desktopState(status));
      mount();
      await tick();
      if (installation === MISSING) {
        // The card stands in for the form: no way to configure.
        expect(screen.queryByRole('button', { name: '一键配置' })).toBeNull();
        return;
      }
      type(keyField(), typed);
      expect(configureButton().disabled).toBe(!enabled);
    });
  });

  describe('the model list', () => {
    it('asks 350 ms after the last change, filters, orders and fills the default model', async () => {
      const fake = native();
      const forms = new FormStore();
      mount(forms);
      await tick();
      await openMore();
      type(keyField(), 'sk-a');
      await tick(200);
      type(keyField(), 'sk-typed-0123456789');
      await tick(349);
      expect(fake.count('models')).toBe(0);
      await tick(1);
      expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-typed-0123456789', baseUrl: DEFAULT_CLAUDE_ADDRESS, tool: 'claude' }]);
      expect(modelField().value).toBe('claude-sonnet-4-6');
      expect(forms.get<{ models: string[] }>(FORM_KEY)?.models).toEqual(ORDERED);
      fireEvent.click(screen.getByRole('button', { name: '选择模型' }));
      await tick();
      // The menu reads in the list's order: the current value is one of its entries.
      expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual([
        'claude-opus-4-1',
        'claude-sonnet-4-6',
        'claude-sonnet-4-5',
        'claude-haiku-4-5',
      ]);
    });

    it('keeps a model already typed, and says when no Claude model is listed', async () => {
      const fake = native().answer('models', ['gpt-5']);
      mount();
      await tick();
      await openMore();
      type(modelField(), 'claude-opus-4-1');
      type(keyField(), 'sk-typed-0123456789');
      await tick(350);
      expect(fake.count('models')).toBe(1);
      expect(modelField().value).toBe('claude-opus-4-1');
      expect(help()).toBe('未发现原生 Claude 模型，可手动填写。');
    });

    it.each([
      ['its text', '无法获取模型，请检查密钥及访问权限。', '无法获取模型，请检查密钥及访问权限。'],
      ['the fallback', undefined, '模型获取失败，可手动填写。'],
    ])('shows a failure with %s', async (_, failure, shown) => {
      const fake = native();
      fake.answer('models', () => {
        throw failure ?? {};
      });
      mount();
      await tick();
      await openMore();
      type(keyField(), 'sk-typed-0123456789');
      await tick(350);
      expect(help()).toBe(shown);
    });

    it('waits for "刷新" once the address was edited, and empties the list when the key changes', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY }));
      mount();
      await tick();
      await openMore();
      await tick(350);
      expect(fake.count('models')).toBe(1);
      type(addressField(), 'https://other.example');
      await tick(1_000);
      expect(fake.count('models')).toBe(1);
      click('刷新');
      await tick();
      expect(fake.callsOf('models')[1]).toEqual({ apiKey: KEY, baseUrl: 'https://other.example', tool: 'claude' });
      // Clearing the key empties the list and disables "刷新".
      click('清空输入的密钥');
      await tick(1_000);
      expect(fake.count('models')).toBe(2);
      expect((screen.getByRole('button', { name: '刷新' }) as HTMLButtonElement).disabled).toBe(true);
      fireEvent.click(screen.getByRole('button', { name: '选择模型' }));
      await tick();
      expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['claude-sonnet-4-6']);
    });

    it('shows "获取中…" while the list loads, and asks nothing while "更多设置" is closed', async () => {
      const fake = native().defer('models');
      mount();
      await tick();
      type(keyField(), 'sk-typed-0123456789');
      await tick(1_000);
      expect(fake.count('models')).toBe(0);
      await openMore();
      await tick(350);
      expect(screen.getByRole('button', { name: '获取中…' })).toBeTruthy();
      await act(async () => fake.deferred('models')[0].resolve(LISTED));
      expect(screen.getByRole('button', { name: '刷新' })).toBeTruthy();
    });
  });

  describe('"一键配置"', () => {
    it('fetches the list first, takes the default model, and sends the stored key as the empty text', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY, baseUrl: 'https://gw.example' }));
      mount();
      await tick();
      fireEvent.click(configureButton());
      await tick();
      expect(fake.callsOf('models')).toEqual([{ apiKey: KEY, baseUrl: 'https://gw.example', tool: 'claude' }]);
      expect(fake.callsOf('configure_claude_desktop')).toEqual([
        {
          connection: { baseUrl: 'https://gw.example', apiKey: '', model: 'claude-sonnet-4-6' },
          options: { modelDiscovery: true, context1m: true, allowAllWebsites: false, models: ORDERED },
          tool: 'claude',
        },
      ]);
      expect(screen.getByRole('status').textContent).toBe(SAVED);
      expect(keyField().value).toBe(KEY);
      await tick(2_999);
      expect(screen.queryByText(SAVED)).not.toBeNull();
      await tick(1);
      expect(screen.queryByText(SAVED)).toBeNull();
    });

    it('sends a new key as typed with the options, and shows the stored key afterwards', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY, model: 'claude-opus-4-1', models: LISTED }));
      mount();
      await tick();
      await openMore();
      fireEvent.click(screen.getByRole('checkbox', { name: '启用 1M 上下文' }));
      fireEvent.click(screen.getByRole('checkbox', { name: '允许访问所有网站' }));
      type(keyField(), 'sk-new-0123456789abcdef');
      type(addressField(), 'https://gw.example');
      fireEvent.click(configureButton());
      expect(configureButton().textContent).toBe('处理中…');
      expect(screen.getByRole('tab', { name: 'ChatGPT' }).hasAttribute('disabled')).toBe(true);
      expect(keyField().disabled).toBe(true);
      await tick();
      // Typing the key emptied the list, so it was fetched again with the new key.
      expect(fake.callsOf('models')).toEqual([{ apiKey: 'sk-new-0123456789abcdef', baseUrl: 'https://gw.example', tool: 'claude' }]);
      expect(fake.callsOf('configure_claude_desktop')[0]).toEqual({
        connection: { baseUrl: 'https://gw.example', apiKey: 'sk-new-0123456789abcdef', model: 'claude-opus-4-1' },
        options: { modelDiscovery: true, context1m: false, allowAllWebsites: true, models: ORDERED },
        tool: 'claude',
      });
      expect(keyField().value).toBe('sk-new-0123456789abcdef');
      expect(configureButton().textContent).toBe('一键配置');
    });

    it('without any Claude model: opens "更多设置" and fails', async () => {
      const fake = native().answer('models', ['gpt-5']);
      mount();
      await tick();
      type(keyField(), 'sk-typed-0123456789');
      fireEvent.click(configureButton());
      await tick();
      expect(fake.count('configure_claude_desktop')).toBe(0);
      expect(screen.getByRole('alert').textContent).toBe(NO_MODEL);
      expect(screen.getByRole('button', { name: '更少设置' })).toBeTruthy();
      expect(modelField().value).toBe('');
    });

    it('with an encrypted stored key and nothing typed: no list request, the stored key kept', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: null, model: 'claude-haiku-4-5' }));
      mount();
      await tick();
      fireEvent.click(configureButton());
      await tick();
      expect(fake.count('models')).toBe(0);
      expect(fake.callsOf('configure_claude_desktop')[0].connection).toEqual({
        baseUrl: DEFAULT_CLAUDE_ADDRESS,
        apiKey: '',
        model: 'claude-haiku-4-5',
      });
    });

    it('asks for the key when the native side refuses the stored one for another address, and sends the key typed again', async () => {
      const REFUSED = '请输入此地址对应的密钥。';
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY, baseUrl: 'https://gw.example', model: 'claude-opus-4-1', models: LISTED }));
      // The native side keeps the stored key only with the address it was stored with.
      fake.answer('configure_claude_desktop', (args: Record<string, unknown>) => {
        const connection = args.connection as { apiKey: string; baseUrl: string };
        if (connection.apiKey === '' && connection.baseUrl !== 'https://gw.example') throw REFUSED;
        return desktopState({ hasKey: true, apiKey: connection.apiKey || KEY, configured: true });
      });
      mount();
      await tick();
      await openMore();
      type(addressField(), 'https://other.example');
      fireEvent.click(configureButton());
      await tick();
      expect(fake.callsOf('configure_claude_desktop')[0].connection).toMatchObject({ apiKey: '', baseUrl: 'https://other.example' });
      // The stored key went to no other gateway, not even for the model list.
      expect(fake.callsOf('models').filter((args) => args.baseUrl === 'https://other.example')).toEqual([]);
      // Under the key field, as on the other tabs, and the field takes the focus.
      const message = document.getElementById('desktop-api-key-message');
      expect(message?.textContent).toBe(REFUSED);
      expect(message?.getAttribute('role')).toBe('alert');
      expect(keyField().getAttribute('aria-describedby')).toBe('desktop-api-key-message');
      expect(document.querySelector('.status-bar:not([hidden])')).toBeNull();
      expect(document.activeElement).toBe(keyField());
      // The same key typed again is the user's: it goes as typed.
      type(keyField(), '');
      expect(document.getElementById('desktop-api-key-message')).toBeNull();
      type(keyField(), KEY);
      fireEvent.click(configureButton());
      await tick();
      expect(fake.callsOf('configure_claude_desktop')[1].connection).toMatchObject({ apiKey: KEY, baseUrl: 'https://other.example' });
      expect(screen.getByRole('status').textContent).toBe(SAVED);
    });

    it('shows the native error exactly, and clears it with the next action', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY, model: 'claude-opus-4-1' }));
      fake.sequence('configure_claude_desktop', () => {
        throw 'Claude 配置已被其他程序修改，请关闭 Claude 后重试。';
      }, desktopState({ hasKey: true, apiKey: KEY }));
      mount();
      await tick();
      fireEvent.click(configureButton());
      await tick();
      expect(screen.getByRole('alert').textContent).toBe('Claude 配置已被其他程序修改，请关闭 Claude 后重试。');
      fireEvent.click(configureButton());
      await tick();
      expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.getByRole('status').textContent).toBe(SAVED);
    });
  });

  describe('configuration links', () => {
    const linked = desktopState({
      hasKey: true,
      apiKey: 'sk-link-0123456789abcdef',
      baseUrl: 'https://link.example',
      model: 'claude-opus-4-1',
      models: ['claude-sonnet-4-6', 'claude-opus-4-1'],
      configured: true,
    });

    it('postpones a link while the app is not installed and applies it once the app is detected', async () => {
      const fake = native()
        .sequence('claude_desktop_installation', MISSING, INSTALLED)
        .answer('incoming_tool', 'claude-desktop')
        .sequence('incoming_claude_desktop', linked, null);
      mount();
      await tick();
      expect(fake.count('incoming_claude_desktop')).toBe(0);
      await act(async () => fake.emit('incoming-changed'));
      expect(fake.count('incoming_claude_desktop')).toBe(0);
      await tick(10_000);
      expect(fake.count('incoming_claude_desktop')).toBe(1);
      expect(screen.getByRole('status').textContent).toBe(SAVED);
      await openMore();
      expect(keyField().value).toBe('sk-link-0123456789abcdef');
      expect(addressField().value).toBe('https://link.example');
      expect(modelField().value).toBe('claude-opus-4-1');
      // The success text of a link stays until closed.
      await tick(5_000);
      expect(screen.getByRole('status').textContent).toBe(SAVED);
    });

    it('postpones a link while the first status loads', async () => {
      const fake = native().answer('incoming_tool', 'claude-desktop').answer('incoming_claude_desktop', linked).defer('claude_desktop_status');
      mount();
      await tick();
      expect(fake.count('incoming_claude_desktop')).toBe(0);
      await act(async () => fake.deferred('claude_desktop_status')[0].resolve(desktopState()));
      await tick();
      expect(fake.count('incoming_claude_desktop')).toBe(1);
    });

    it('postpones a link that arrives during an action and runs it when the action ends', async () => {
      const fake = native(INSTALLED, desktopState({ hasKey: true, apiKey: KEY, model: 'claude-opus-4-1' }))
        .defer('configure_claude_desktop')
        .answer('incoming_claude_desktop', linked);
      mount();
      await tick();
      fireEvent.click(configureButton());
      await tick();
      fake.answer('incoming_tool', 'claude-desktop');
      await act(async () => fake.emit('incoming-changed'));
      expect(fake.count('incoming_claude_desktop')).toBe(0);
      await act(async () => fake.deferred('configure_claude_desktop')[0].resolve(desktopState({ hasKey: true, apiKey: KEY })));
      await tick();
      expect(fake.count('incoming_claude_desktop')).toBe(1);
      expect(keyField().value).toBe('sk-link-0123456789abcdef');
    });

    it.each([
      ['a link for another tab', 'claude', null, 0],
      ['a declined or vanished link', 'claude-desktop', null, 1],
    ])('does nothing for %s', async (_, tool, answer, applied) => {
      const fake = native(INSTALLED, desktopState({ model: 'claude-opus-4-1' })).answer('incoming_tool', tool).answer('incoming_claude_desktop', answer);
      mount();
      await tick();
      expect(fake.count('incoming_claude_desktop')).toBe(applied);
      expect(screen.queryByRole('status')).toBeNull();
      expect(screen.queryByRole('alert')).toBeNull();
      await openMore();
      expect(modelField().value).toBe('claude-opus-4-1');
    });

    it('shows the error of a pending link', async () => {
      const fake = native().answer('incoming_tool', 'claude-desktop');
      fake.fail('incoming_claude_desktop', '无法获取模型，请检查密钥及访问权限。');
      mount();
      await tick();
      expect(screen.getByRole('alert').textContent).toBe('无法获取模型，请检查密钥及访问权限。');
    });
  });
});
