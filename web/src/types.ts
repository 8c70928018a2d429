// The shapes of the native side's answers, as far as the page reads them.

export type ToolId = 'codex' | 'claude' | 'claude-desktop';
// The tool a command client serves (the Claude Desktop tab uses a "claude" client).
export type ClientTool = 'codex' | 'claude';
export type Speed = 'standard' | 'fast';
export type ModelChannel = 'api' | 'official';

export interface Inspection {
  file: string;
  baseUrl?: string | null;
  apiKey?: string;
  model?: string | null;
  serviceTier?: string | null;
  mapping?: Mapping | null;
  keepOfficialLogin?: boolean;
  modelChannel?: ModelChannel | null;
  supportsWebsockets?: boolean | null;
  hasKey?: boolean;
  hasOfficialCredentials?: boolean;
  platform?: string;
  [key: string]: unknown;
}

export interface Mapping {
  opus?: string | null;
  sonnet?: string | null;
  haiku?: string | null;
}

export interface Connection {
  baseUrl: string;
  apiKey: string;
  model: string;
}

export interface ConnectionUpdate {
  file: string;
  revision: string;
  baseUrl: string;
  apiKey: string;
}

export interface Installation {
  id: string;
  kind: 'cli' | 'desktop' | 'claude';
  runtimeVersion: string | null;
  appVersion?: string;
}

export type Selection =
  | { mode: 'auto' }
  | { mode: 'installed'; id: string }
  | { mode: 'manual'; kind: 'cli' | 'desktop'; runtimeVersion: string; appVersion?: string };

export interface TemplateMetadata {
  version?: string;
  digest?: string;
  [key: string]: unknown;
}

export interface TemplateStatus {
  installations: Installation[];
  selection: Selection;
  template?: TemplateMetadata | null;
  latestTemplate?: TemplateMetadata | null;
  templateUpdateAvailable?: boolean;
  offline?: boolean;
  needsSelection?: boolean;
  modelClientVersion?: string | null;
  [key: string]: unknown;
}

export interface ApplyResult {
  file: string;
  backupId?: string;
  warning?: string;
}

export interface SwitchResult {
  file: string;
  changed: boolean;
  [key: string]: unknown;
}

export type Canceled = { canceled: true };

export interface BackupEntry {
  id: string;
  created?: string;
  [key: string]: unknown;
}

export interface OfficialLoginStatus {
  status: string;
  canLogin: boolean;
  [key: string]: unknown;
}

export interface QuotaRow {
  label: string;
  value: string;
  remaining?: number | null;
  resetAt?: unknown;
  resetPending?: unknown;
}

export interface QuotaGroup {
  id: unknown;
  title: unknown;
  expiresAt: unknown;
  rows: QuotaRow[];
}

export interface Quota {
  channel: string;
  rows: QuotaRow[];
  groups?: QuotaGroup[];
  planType?: unknown;
}

// Preset gateway origin to milliseconds, or null when unreachable.
export type Latencies = Record<string, number | null>;

// A found update: from the updater's check or the fallback feed (`check_github_update`).
export interface UpdateInfo {
  rid: number;
  currentVersion?: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
  // False when this user may not replace the running application (a package manager's install, a
  // folder only the administrator writes): it is updated through the system's package manager.
  installable?: boolean;
}

export interface DesktopState {
  hasKey: boolean;
  apiKey?: string | null;
  baseUrl?: string | null;
  model?: string | null;
  models?: string[];
  modelDiscovery?: boolean;
  context1m?: boolean;
  allowAllWebsites?: boolean;
  [key: string]: unknown;
}

export interface DesktopOptions {
  modelDiscovery: boolean;
  context1m: boolean;
  allowAllWebsites: boolean;
  models: string[];
}

export interface DesktopInstallation {
  installed: boolean;
  runtimeMissing?: boolean;
  [key: string]: unknown;
}
