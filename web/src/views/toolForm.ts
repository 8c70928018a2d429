// The rules of the ChatGPT and Claude Code form that need no rendering: defaults per tool, what an
// Inspection puts into the form, the speed, the installation shown, the enabling rule of "一键配置" and
// the texts derived from a TemplateStatus.
import { DEFAULT_CLAUDE_ADDRESS, DEFAULT_CODEX_ADDRESS, isKnownOrigin, sameAddress } from '../gateways';
import type { ClientTool, Inspection, Installation, Mapping, ModelChannel, Selection, Speed, TemplateStatus } from '../types';

export const DEFAULT_ADDRESS: Record<ClientTool, string> = { codex: DEFAULT_CODEX_ADDRESS, claude: DEFAULT_CLAUDE_ADDRESS };
export const DEFAULT_MODEL: Record<ClientTool, string> = { codex: 'gpt-6-astra', claude: 'claude-sonnet-4-6' };

export const TIERS = ['opus', 'sonnet', 'haiku'] as const;
export type Tier = (typeof TIERS)[number];
// A tier's own model; the empty text means it follows the chosen model.
export type TierMapping = Record<Tier, string>;
export const NO_MAPPING: TierMapping = { opus: '', sonnet: '', haiku: '' };

// The messages that show under the key field instead of the status line.
export const KEY_FIELD_MESSAGES: ReadonlySet<string> = new Set([
  '请输入 API 密钥。',
  '请提供有效的 API 密钥',
  'API 地址已更改或没有可复用密钥，请填写对应密钥。',
  '请输入此地址对应的密钥。',
  '无法获取模型，请检查密钥及访问权限。',
]);

// The values of the form a tab keeps between visits.
export interface FormValues {
  apiKey: string;
  baseUrl: string;
  model: string;
  speed: Speed | null;
  mapping: TierMapping;
  keepOfficialLogin: boolean;
  channel: ModelChannel | null; // the provider the user picked; none until picked
}

// The stored key together with the address it belongs to: the stored address, also when the form shows the
// default in its place (an unknown Codex origin), so that the model list sends the key nowhere else before
// the user presses "刷新".
export interface StoredKey {
  key: string;
  address: string;
}

// The speed segment an Inspection's "serviceTier" selects; null selects none (and sends no speed).
export function speedFromTier(tier: unknown): Speed | null {
  if (tier === undefined || tier === null || tier === 'auto' || tier === 'default') return 'standard';
  if (tier === 'fast' || tier === 'priority') return 'fast';
  return null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

// Codex keeps a stored address only on a known gateway origin (or right after a configuration);
// Claude Code always keeps it.
export function keepsAddress(tool: ClientTool, address: string, configured: boolean): boolean {
  return tool === 'claude' || configured || isKnownOrigin(address);
}

// What an Inspection puts into the form, and the stored key it reveals.
export function formFromInspection(
  tool: ClientTool,
  inspection: Inspection,
  configured: boolean,
): { values: FormValues; storedKey: StoredKey | null } {
  const stored = text(inspection.baseUrl);
  const baseUrl = stored !== null && keepsAddress(tool, stored, configured) ? stored : DEFAULT_ADDRESS[tool];
  const apiKey = text(inspection.apiKey) ?? '';
  const model = text(inspection.model) ?? DEFAULT_MODEL[tool];
  const mapping = { ...NO_MAPPING };
  const given = (inspection.mapping ?? {}) as Record<string, unknown>;
  for (const tier of TIERS) {
    const value = text(given[tier]);
    if (value !== null && value !== model) mapping[tier] = value;
  }
  return {
    values: {
      apiKey,
      baseUrl,
      model,
      speed: speedFromTier(inspection.serviceTier),
      mapping,
      keepOfficialLogin: inspection.keepOfficialLogin === true,
      channel: null,
    },
    storedKey: apiKey !== '' && stored !== null ? { key: apiKey, address: stored } : null,
  };
}

// The mapping as the commands take it: null for a tier that follows the chosen model.
export function mappingArgument(mapping: TierMapping): Mapping {
  return { opus: mapping.opus || null, sonnet: mapping.sonnet || null, haiku: mapping.haiku || null };
}

// The text of an installation in the version row and the version dialog.
export function installationLabel(installation: Installation): string {
  const runtime = installation.runtimeVersion ?? '未知';
  if (installation.kind === 'claude') return `Claude Code · ${runtime}`;
  if (installation.kind === 'cli') return `Codex CLI · ${runtime}`;
  const app = installation.appVersion ? ` ${installation.appVersion}` : '';
  return `桌面版${app} · 内核 ${runtime}`;
}

// The manual entry of a manual selection, as an installation.
function manualInstallation(selection: Extract<Selection, { mode: 'manual' }>): Installation {
  return {
    id: 'manual',
    kind: selection.kind,
    runtimeVersion: selection.runtimeVersion || null,
    ...(selection.appVersion ? { appVersion: selection.appVersion } : {}),
  };
}

// The installation the version row shows.
export function shownInstallation(status: TemplateStatus): Installation | null {
  const { installations, selection } = status;
  if (selection?.mode === 'manual') return manualInstallation(selection);
  if (selection?.mode === 'installed') return installations.find((entry) => entry.id === selection.id) ?? null;
  return (
    installations.find((entry) => entry.kind === 'cli' && entry.runtimeVersion) ??
    installations.find((entry) => entry.runtimeVersion) ??
    installations[0] ??
    null
  );
}

export function installationText(status: TemplateStatus | null): string {
  const shown = status ? shownInstallation(status) : null;
  return shown ? installationLabel(shown) : '未检测到已安装版本';
}

export const hasKind = (status: TemplateStatus | null, kind: Installation['kind']) =>
  status?.installations.some((entry) => entry.kind === kind) ?? false;

// The template line of the version row.
export function templateLine(status: TemplateStatus | null): string {
  const version = (value: string | null | undefined) => (value ? `v${value}` : '未获取');
  const current = status?.template?.version;
  const latest = status?.latestTemplate?.version;
  if (status?.offline) return `本地模板 ${version(latest || current)} · 暂时无法检查更新`;
  return `配置模板：当前 ${version(current)} · 最新 ${version(latest)}`;
}

// The line after a configuration.
export function successText(tool: ClientTool, status: TemplateStatus | null): string {
  if (tool === 'claude') return 'Claude Code 配置已保存，新会话生效。';
  if (hasKind(status, 'cli') && !hasKind(status, 'desktop')) return 'Codex CLI 配置已保存，新会话生效。';
  return '请彻底退出并重新打开 ChatGPT，即可开始使用。';
}

// The version problem of the status line, if any.
export function versionProblem(matchPending: boolean, dialogOpen: boolean, status: TemplateStatus | null): string | null {
  if (matchPending && !dialogOpen) return '请完成版本匹配。';
  if (status?.needsSelection) return '没有匹配的配置模板。';
  return null;
}

export interface ConfigureGate {
  busy: boolean;
  inspected: boolean;
  values: Pick<FormValues, 'apiKey' | 'baseUrl' | 'model'>;
  status: TemplateStatus | null;
  matchPending: boolean;
  preview: { answered: boolean; error: string | null; loading: boolean };
}

// "一键配置" is enabled only when all of this holds.
export function canConfigure({ busy, inspected, values, status, matchPending, preview }: ConfigureGate): boolean {
  const filled = [values.apiKey, values.baseUrl, values.model].every((value) => value.trim() !== '');
  return (
    !busy &&
    inspected &&
    filled &&
    status !== null &&
    !status.needsSelection &&
    !matchPending &&
    preview.answered &&
    preview.error === null &&
    !preview.loading
  );
}

// The key field holds the stored key while the address is another than the one it was stored with.
function storedKeyElsewhere(values: Pick<FormValues, 'apiKey' | 'baseUrl'>, storedKey: StoredKey | null): boolean {
  return storedKey !== null && values.apiKey === storedKey.key && !sameAddress(values.baseUrl, storedKey.address);
}

// The key "一键配置" sends. The stored key goes only with its own address: with another one the empty
// text goes in its place, so that the native side asks for this address's own key unless one was typed.
export function keyToSend(values: Pick<FormValues, 'apiKey' | 'baseUrl'>, storedKey: StoredKey | null): string {
  return storedKeyElsewhere(values, storedKey) ? '' : values.apiKey;
}

// Why the model list is not asked for, or null when it may be.
export function modelsBlocker(
  tool: ClientTool,
  values: Pick<FormValues, 'apiKey' | 'baseUrl'>,
  storedKey: StoredKey | null,
  refreshed: boolean,
  status: TemplateStatus | null,
): string | null {
  if (values.apiKey.trim() === '') return '填写密钥后可获取模型列表。';
  if (storedKeyElsewhere(values, storedKey) && !refreshed) {
    return '点击刷新可获取新地址的模型列表。';
  }
  if (tool === 'codex' && !status?.modelClientVersion) return '请先选择 ChatGPT 版本。';
  return null;
}

// The entries of a tier select: the distinct non-empty names among the chosen model, the tier's
// current value and the fetched models.
export function tierChoices(model: string, current: string, models: readonly string[]): string[] {
  return [...new Set([model, current, ...models].filter((name) => name.trim() !== ''))];
}

export function tierLabel(tier: Tier): string {
  return `${tier[0].toUpperCase()}${tier.slice(1)} 模型`;
}

// The selection the version dialog sends for its fields.
export function manualSelection(kind: 'cli' | 'desktop', runtime: string, app: string): Selection {
  const appVersion = app.trim();
  return {
    mode: 'manual',
    kind,
    runtimeVersion: runtime.trim(),
    ...(kind === 'desktop' && appVersion !== '' ? { appVersion } : {}),
  };
}

// A "created" text as the local date and time, 24-hour clock; a text that is no time stays as it is.
export function backupDate(created: unknown): string {
  if (typeof created !== 'string') return '';
  const time = new Date(created);
  if (Number.isNaN(time.getTime())) return created;
  return time.toLocaleString('zh-CN', { hour12: false });
}

export function isCanceled(answer: unknown): boolean {
  return typeof answer === 'object' && answer !== null && (answer as { canceled?: unknown }).canceled === true;
}
