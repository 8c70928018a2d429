// The per-tool command client: each method invokes one command with its arguments plus "tool".
import { type Args, type Command, invoke } from './bridge';
import type {
  ApplyResult,
  BackupEntry,
  Canceled,
  ClientTool,
  Connection,
  ConnectionUpdate,
  DesktopInstallation,
  DesktopOptions,
  DesktopState,
  Inspection,
  Mapping,
  ModelChannel,
  OfficialLoginStatus,
  Quota,
  Selection,
  Speed,
  SwitchResult,
  TemplateStatus,
} from './types';

export function createToolClient(tool: ClientTool) {
  const call = <T>(cmd: Command, args: Args = {}) => invoke<T>(cmd, { ...args, tool });
  // "speed" belongs to Codex's file only.
  const speedOf = (speed: Speed | undefined) => (tool === 'codex' ? { speed } : {});
  return {
    tool,
    inspect: () => call<Inspection>('inspect'),
    check: (selection: Selection | null = null, force = false) => call<TemplateStatus>('check', { selection, force }),
    updateTemplate: () => call<TemplateStatus>('update_template'),
    models: (apiKey: string, baseUrl: string) => call<string[]>('models', { apiKey, baseUrl }),
    preview: (
      baseUrl: string,
      model: string,
      keepOfficialLogin: boolean,
      modelChannel?: ModelChannel | null,
      mapping?: Mapping | null,
      speed?: Speed,
    ) => call<string>('preview', { baseUrl, model, keepOfficialLogin, modelChannel, mapping, ...speedOf(speed) }),
    configure: (
      connection: Connection,
      keepOfficialLogin: boolean,
      mapping?: Mapping | null,
      modelChannel?: ModelChannel | null,
      speed?: Speed,
    ) => call<ApplyResult>('configure', { connection, keepOfficialLogin, mapping, modelChannel, ...speedOf(speed) }),
    incoming: (keepOfficialLogin: boolean) => call<ApplyResult | null>('incoming', { keepOfficialLogin }),
    switchChannel: (channel: ModelChannel) => call<SwitchResult>('switch_channel', { channel }),
    switchSpeed: (speed: Speed) => call<SwitchResult>('switch_speed', { speed }),
    switchTransport: (supportsWebsockets: boolean) => call<SwitchResult>('switch_transport', { supportsWebsockets }),
    switchLoginPreference: (enabled: boolean) => call<SwitchResult>('switch_login_preference', { enabled }),
    updateConnection: (update: ConnectionUpdate) => call<Inspection>('update_connection', { update }),
    hasOfficialLogin: () => call<boolean>('has_official_login'),
    officialLoginStatus: () => call<OfficialLoginStatus>('official_login_status'),
    loginOfficial: () => call<boolean>('login_official'),
    cancelOfficialLogin: () => call<null>('cancel_official_login'),
    choose: () => call<Inspection>('choose'),
    openConfigFile: () => call<null>('open_config_file'),
    backups: () => call<BackupEntry[]>('backups'),
    backupPreview: (id: string) => call<unknown>('backup_preview', { id }),
    restore: (id: string) => call<Canceled | ApplyResult>('restore', { id }),
    deleteBackup: (id: string) => call<Canceled | { id: string }>('delete_backup', { id }),
    quota: (channel: string) => call<Quota>('quota', { channel }),
    openChatgptInstaller: (directDownload = false) => call<null>('open_chatgpt_installer', { directDownload }),
    openClaudeInstaller: () => call<null>('open_claude_installer'),
    openClaudeDesktopInstaller: () => call<null>('open_claude_desktop_installer'),
    openClaudeDesktopOfflineInstaller: () => call<null>('open_claude_desktop_offline_installer'),
    claudeDesktopInstallation: () => call<DesktopInstallation>('claude_desktop_installation'),
    claudeDesktopStatus: () => call<DesktopState>('claude_desktop_status'),
    configureClaudeDesktop: (connection: Connection, options: DesktopOptions) =>
      call<DesktopState>('configure_claude_desktop', { connection, options }),
    incomingClaudeDesktop: () => call<DesktopState | null>('incoming_claude_desktop'),
    openWallet: () => call<null>('open_wallet'),
    windowsDiagnostics: (baseUrl: string) => call<unknown>('windows_diagnostics', { baseUrl }),
  };
}

export type ToolClient = ReturnType<typeof createToolClient>;
