import { describe, expect, it } from 'vitest';
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS, KNOWN_ORIGINS, PRESET_ORIGINS, sameAddress } from '../gateways';
import type { Installation, TemplateStatus } from '../types';
import {
  type ConfigureGate,
  backupDate,
  canConfigure,
  formFromInspection,
  installationLabel,
  installationText,
  manualSelection,
  mappingArgument,
  keyToSend,
  modelsBlocker,
  speedFromTier,
  successText,
  templateLine,
  tierChoices,
  tierLabel,
  versionProblem,
} from './toolForm';

const cli: Installation = { id: 'cli', kind: 'cli', runtimeVersion: '0.153.4' };
const desktop: Installation = { id: 'desktop:ab', kind: 'desktop', runtimeVersion: '0.150.0', appVersion: '26.901.51231' };

function status(extra: Partial<TemplateStatus> = {}): TemplateStatus {
  return {
    installations: [cli],
    selection: { mode: 'installed', id: 'cli' },
    template: { id: 't', version: '1.2.0', digest: 'd1' },
    latestTemplate: { id: 't', version: '1.3.0', digest: 'd2' },
    templateUpdateAvailable: true,
    offline: false,
    needsSelection: false,
    modelClientVersion: '0.153.4',
    ...extra,
  };
}

describe('speedFromTier', () => {
  it.each([
    [undefined, 'standard'],
    [null, 'standard'],
    ['auto', 'standard'],
    ['default', 'standard'],
    ['fast', 'fast'],
    ['priority', 'fast'],
    ['flex', null],
    ['Fast', null],
    ['', null],
    [3, null],
  ])('%s gives %s', (tier, speed) => expect(speedFromTier(tier)).toBe(speed));
});

describe('installationLabel', () => {
  it.each<[Installation, string]>([
    [{ id: 'claude-cli', kind: 'claude', runtimeVersion: '2.0.14' }, 'Claude Code · 2.0.14'],
    [cli, 'Codex CLI · 0.153.4'],
    [{ id: 'cli', kind: 'cli', runtimeVersion: null }, 'Codex CLI · 未知'],
    [desktop, '桌面版 26.901.51231 · 内核 0.150.0'],
    [{ id: 'desktop:cd', kind: 'desktop', runtimeVersion: null }, '桌面版 · 内核 未知'],
  ])('%j reads %s', (installation, label) => expect(installationLabel(installation)).toBe(label));

  it.each<[string, TemplateStatus | null, string]>([
    ['no status', null, '未检测到已安装版本'],
    ['no installation', status({ installations: [], selection: { mode: 'auto' } }), '未检测到已安装版本'],
    ['the selected one', status({ installations: [cli, desktop], selection: { mode: 'installed', id: 'desktop:ab' } }), '桌面版 26.901.51231 · 内核 0.150.0'],
    ['auto: the first cli with a version', status({ installations: [desktop, cli], selection: { mode: 'auto' } }), 'Codex CLI · 0.153.4'],
    [
      'auto: else the first with a version',
      status({ installations: [{ id: 'cli', kind: 'cli', runtimeVersion: null }, desktop], selection: { mode: 'auto' } }),
      '桌面版 26.901.51231 · 内核 0.150.0',
    ],
    [
      'auto: else the first',
      status({ installations: [{ id: 'desktop:x', kind: 'desktop', runtimeVersion: null }], selection: { mode: 'auto' } }),
      '桌面版 · 内核 未知',
    ],
    [
      'manual: the manual entry',
      status({ selection: { mode: 'manual', kind: 'desktop', runtimeVersion: '0.9.0', appVersion: '1.2.3' } }),
      '桌面版 1.2.3 · 内核 0.9.0',
    ],
  ])('the version row shows %s', (_, given, text) => expect(installationText(given)).toBe(text));
});

describe('formFromInspection', () => {
  const base = { file: '/h/.codex/config.toml', platform: 'macos' };

  it.each([
    ['codex, a preset origin', 'codex', `${PRESET_ORIGINS[1]}/v1`, false, `${PRESET_ORIGINS[1]}/v1`],
    ['codex, the further known origin', 'codex', `${KNOWN_ORIGINS[KNOWN_ORIGINS.length - 1]}/v1`, false, `${KNOWN_ORIGINS[KNOWN_ORIGINS.length - 1]}/v1`],
    ['codex, another origin', 'codex', 'https://other.example/v1', false, DEFAULT_CODEX_ADDRESS],
    ['codex, another origin right after a configuration', 'codex', 'https://other.example/v1', true, 'https://other.example/v1'],
    ['codex, none stored', 'codex', null, true, DEFAULT_CODEX_ADDRESS],
    ['claude, any origin', 'claude', 'https://other.example', false, 'https://other.example'],
    ['claude, none stored', 'claude', null, false, DEFAULT_CLAUDE_ADDRESS],
  ] as const)('%s', (_, tool, baseUrl, configured, shown) => {
    expect(formFromInspection(tool, { ...base, baseUrl }, configured).values.baseUrl).toBe(shown);
  });

  it('takes the key, model, speed, keep flag and only the differing tier models; the stored key needs an address', () => {
    const { values, storedKey } = formFromInspection(
      'claude',
      {
        ...base,
        baseUrl: 'https://gw.example',
        apiKey: 'sk-1',
        model: 'claude-opus-4-1',
        serviceTier: 'priority',
        keepOfficialLogin: true,
        mapping: { opus: 'claude-opus-4-1', sonnet: 'claude-sonnet-4-6', haiku: 7 as unknown as string },
      },
      false,
    );
    expect(values).toEqual({
      apiKey: 'sk-1',
      baseUrl: 'https://gw.example',
      model: 'claude-opus-4-1',
      speed: 'fast',
      mapping: { opus: '', sonnet: 'claude-sonnet-4-6', haiku: '' },
      keepOfficialLogin: true,
      channel: null,
    });
    expect(storedKey).toEqual({ key: 'sk-1', address: 'https://gw.example' });
    expect(formFromInspection('codex', { ...base, apiKey: 'sk-1', model: 5 as unknown as string }, false)).toMatchObject({
      storedKey: null,
      values: { model: 'gpt-6-astra' },
    });
    expect(mappingArgument(values.mapping)).toEqual({ opus: null, sonnet: 'claude-sonnet-4-6', haiku: null });
  });
});

describe('canConfigure', () => {
  const ready: ConfigureGate = {
    busy: false,
    inspected: true,
    values: { apiKey: 'sk-1', baseUrl: DEFAULT_CODEX_ADDRESS, model: 'gpt-6-astra' },
    status: status(),
    matchPending: false,
    preview: { answered: true, error: null, loading: false },
  };
  it.each<[string, Partial<ConfigureGate>, boolean]>([
    ['everything ready', {}, true],
    ['busy', { busy: true }, false],
    ['no Inspection', { inspected: false }, false],
    ['a blank key', { values: { ...ready.values, apiKey: '  ' } }, false],
    ['a blank address', { values: { ...ready.values, baseUrl: '' } }, false],
    ['a blank model', { values: { ...ready.values, model: ' ' } }, false],
    ['no TemplateStatus', { status: null }, false],
    ['a selection needed', { status: status({ needsSelection: true }) }, false],
    ['a match pending', { matchPending: true }, false],
    ['no preview answer yet', { preview: { answered: false, error: null, loading: false } }, false],
    ['a preview error', { preview: { answered: true, error: '请输入有效的 API 地址。', loading: false } }, false],
    ['a preview running', { preview: { answered: true, error: null, loading: true } }, false],
  ])('%s: %s', (_, change, enabled) => expect(canConfigure({ ...ready, ...change })).toBe(enabled));
});

describe('texts from the TemplateStatus', () => {
  it.each<[TemplateStatus | null, string]>([
    [status(), '配置模板：当前 v1.2.0 · 最新 v1.3.0'],
    [status({ template: null, latestTemplate: null }), '配置模板：当前 未获取 · 最新 未获取'],
    [status({ offline: true }), '本地模板 v1.3.0 · 暂时无法检查更新'],
    [status({ offline: true, latestTemplate: null }), '本地模板 v1.2.0 · 暂时无法检查更新'],
    [status({ offline: true, latestTemplate: null, template: null }), '本地模板 未获取 · 暂时无法检查更新'],
  ])('template line of %j', (given, line) => expect(templateLine(given)).toBe(line));

  it.each<['codex' | 'claude', TemplateStatus | null, string]>([
    ['claude', null, 'Claude Code 配置已保存，新会话生效。'],
    ['codex', status(), 'Codex CLI 配置已保存，新会话生效。'],
    ['codex', status({ installations: [cli, desktop] }), '请彻底退出并重新打开 ChatGPT，即可开始使用。'],
    ['codex', status({ installations: [desktop] }), '请彻底退出并重新打开 ChatGPT，即可开始使用。'],
    ['codex', null, '请彻底退出并重新打开 ChatGPT，即可开始使用。'],
  ])('success text for %s', (tool, given, text) => expect(successText(tool, given)).toBe(text));

  it.each<[boolean, boolean, TemplateStatus | null, string | null]>([
    [true, false, status(), '请完成版本匹配。'],
    [true, true, status(), null],
    [true, true, status({ needsSelection: true }), '没有匹配的配置模板。'],
    [false, false, status({ needsSelection: true }), '没有匹配的配置模板。'],
    [false, false, status(), null],
    [false, false, null, null],
  ])('version problem: pending %s, dialog open %s', (pending, open, given, problem) =>
    expect(versionProblem(pending, open, given)).toBe(problem),
  );
});

describe('modelsBlocker', () => {
  const stored = { key: 'sk-stored', address: 'https://gw.example/v1' };
  it.each<[string, 'codex' | 'claude', string, string, boolean, TemplateStatus | null, string | null]>([
    ['no key', 'codex', '', 'https://gw.example/v1', false, status(), '填写密钥后可获取模型列表。'],
    ['stored key, other address', 'codex', 'sk-stored', 'https://new.example/v1', false, status(), '点击刷新可获取新地址的模型列表。'],
    ['stored key, other address, refreshed', 'codex', 'sk-stored', 'https://new.example/v1', true, status(), null],
    ['stored key, same address but a slash', 'codex', 'sk-stored', 'https://gw.example/v1/', false, status(), null],
    ['typed key, other address', 'codex', 'sk-typed', 'https://new.example/v1', false, status(), null],
    ['no client version', 'codex', 'sk-typed', 'https://new.example/v1', false, status({ modelClientVersion: null }), '请先选择 ChatGPT 版本。'],
    ['claude needs no client version', 'claude', 'sk-typed', 'https://new.example', false, null, null],
  ])('%s', (_, tool, apiKey, baseUrl, refreshed, given, blocker) =>
    expect(modelsBlocker(tool, { apiKey, baseUrl }, stored, refreshed, given)).toBe(blocker),
  );
});

describe('keyToSend', () => {
  const stored = { key: 'sk-stored', address: 'https://gw.example/v1' };
  it.each<[string, string, string, string]>([
    ['the stored key at its own address', 'sk-stored', 'https://gw.example/v1', 'sk-stored'],
    ['the stored key, the address with a trailing slash and other letter case', 'sk-stored', 'HTTPS://GW.example/v1/', 'sk-stored'],
    ['the stored key at another host', 'sk-stored', 'https://new.example/v1', ''],
    ['the stored key at another path of its host', 'sk-stored', 'https://gw.example/v2', ''],
    ['the stored key at another port', 'sk-stored', 'https://gw.example:8443/v1', ''],
    ['the stored key over plain http', 'sk-stored', 'http://gw.example/v1', ''],
    ['a typed key at another address', 'sk-typed', 'https://new.example/v1', 'sk-typed'],
  ])('%s', (_, apiKey, baseUrl, sent) => expect(keyToSend({ apiKey, baseUrl }, stored)).toBe(sent));

  it('sends what the field holds when no key is stored', () => {
    expect(keyToSend({ apiKey: 'sk-typed', baseUrl: 'https://new.example' }, null)).toBe('sk-typed');
  });
});

describe('small helpers', () => {
  it('tier labels and choices', () => {
    expect(['opus', 'sonnet', 'haiku'].map((tier) => tierLabel(tier as 'opus'))).toEqual(['Opus 模型', 'Sonnet 模型', 'Haiku 模型']);
    expect(tierChoices('m1', 'm2', ['m1', '', 'm3', 'm2'])).toEqual(['m1', 'm2', 'm3']);
    expect(tierChoices('m1', '', [])).toEqual(['m1']);
  });

  it.each([
    ['cli', ' 0.153.4 ', ' 1.0 ', { mode: 'manual', kind: 'cli', runtimeVersion: '0.153.4' }],
    ['desktop', '0.150.0', ' 26.901.51231 ', { mode: 'manual', kind: 'desktop', runtimeVersion: '0.150.0', appVersion: '26.901.51231' }],
    ['desktop', '0.150.0', '  ', { mode: 'manual', kind: 'desktop', runtimeVersion: '0.150.0' }],
  ] as const)('manual selection %s %j %j', (kind, runtime, app, selection) =>
    expect(manualSelection(kind, runtime, app)).toEqual(selection),
  );

  it('addresses, dates', () => {
    expect(sameAddress('https://a/v1/', ' https://a/v1')).toBe(true);
    expect(sameAddress('https://a/v1', 'https://a/v2')).toBe(false);
    expect(backupDate('not a time')).toBe('not a time');
    expect(backupDate(undefined)).toBe('');
    expect(backupDate('2025-03-04T05:06:07.000Z')).toBe(new Date('2025-03-04T05:06:07.000Z').toLocaleString('zh-CN', { hour12: false }));
  });
});
