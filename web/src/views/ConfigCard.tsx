// The configuration card of the ChatGPT and Claude Code tabs: the key, the collapsible part (address,
// model, tier selects, configuration file, preview with the version rows) and the action row. It only
// draws; the view and its hooks own the state and the commands.
import { RefreshCw } from 'lucide-react';
import { ApiAddressPicker } from '../components/ApiAddressPicker';
import { CardHead } from '../components/CardHead';
import { KeyField } from '../components/KeyField';
import { ModelPicker } from '../components/ModelPicker';
import { SelectControl } from '../components/SelectControl';
import type { ClientTool, Inspection, ModelChannel, Speed, TemplateStatus } from '../types';
import { SegmentGroup } from './SegmentGroup';
import type { ModelList } from './toolHooks';
import { type FormValues, TIERS, type Tier, hasKind, installationText, templateLine, tierChoices, tierLabel } from './toolForm';

export interface PreviewState {
  text: string | null;
  error: string | null;
  loading: boolean;
}

// The version and template rows of the ChatGPT tab.
export interface VersionRowsProps {
  status: TemplateStatus | null;
  matchPending: boolean;
  onOpenVersions: () => void;
  onUpdateTemplate: () => void;
  onDownloadDesktop: () => void;
}

// The switches of the ChatGPT tab's action row.
export interface SwitchesProps {
  onKeepChange: (checked: boolean) => void;
  onSpeed: (speed: Speed) => void;
  onTransport: (websockets: boolean) => void;
  onChannel: (channel: ModelChannel) => void;
}

// The configuration file row: its two buttons and the line of their failure.
export interface FileRowProps {
  error: string | null;
  onOpen: () => void;
  onChoose: () => void;
}

export interface ConfigCardProps {
  tool: ClientTool;
  values: FormValues;
  onChange: (patch: Partial<FormValues>) => void;
  onAddressDone: () => void; // the user is done with the address
  more: boolean;
  onToggleMore: () => void;
  busy: boolean; // a user action runs: every button is disabled
  disabled: boolean; // inputs: busy, or no Inspection yet
  keyMessage: string | null;
  showKey: boolean;
  onToggleShowKey: () => void;
  models: Pick<ModelList, 'models' | 'help' | 'loading' | 'refresh'>;
  inspection: Inspection | null;
  file: FileRowProps;
  preview: PreviewState;
  versions: VersionRowsProps;
  switches: SwitchesProps;
  canConfigure: boolean;
  configuring: boolean;
  onConfigure: () => void;
}

const SPEEDS = [
  { value: 'standard', label: '标准' },
  { value: 'fast', label: 'Fast' },
] as const;
const TRANSPORTS = [
  { value: 'ws', label: 'WS' },
  { value: 'http', label: 'HTTP' },
] as const;
const CHANNELS = [
  { value: 'api', label: 'API' },
  { value: 'official', label: '官方' },
] as const;

function VersionRows({ versions, disabled }: { versions: VersionRowsProps; disabled: boolean }) {
  const { status, matchPending } = versions;
  const update = status?.templateUpdateAvailable === true;
  return (
    <div className="version-rows">
      <div className="version-row">
        <span className="version-text">{installationText(status)}</span>
        {!hasKind(status, 'desktop') && (
          <button type="button" className="plain-button text-button" disabled={disabled} onClick={versions.onDownloadDesktop}>
            下载桌面版
          </button>
        )}
        <button type="button" className="plain-button text-button" disabled={disabled} onClick={versions.onOpenVersions}>
          选择 ChatGPT 版本
        </button>
      </div>
      <div className="version-row">
        <span className="version-text">{templateLine(status)}</span>
        <button
          type="button"
          className="plain-button text-button"
          aria-label={update ? '更新配置模板，有可用更新' : undefined}
          title={update ? '更新配置模板与预览' : '暂无可用的配置模板更新'}
          disabled={!update || disabled || matchPending}
          onClick={versions.onUpdateTemplate}
        >
          {update && <span className="dot" aria-hidden="true" />}
          更新配置模板
        </button>
      </div>
    </div>
  );
}

function TierSelect({ tier, props }: { tier: Tier; props: ConfigCardProps }) {
  const { values, models, disabled, onChange } = props;
  const current = values.mapping[tier];
  const options = [
    { value: '', label: '跟随所选模型' },
    ...tierChoices(values.model, current, models.models).map((name) => ({ value: name, label: name })),
  ];
  const label = tierLabel(tier);
  return (
    <div className="field tier-field">
      <span className="field-label">{label}</span>
      <SelectControl
        label={label}
        options={options}
        value={current}
        disabled={disabled}
        onChange={(next) => onChange({ mapping: { ...values.mapping, [tier]: next } })}
      />
    </div>
  );
}

export function ConfigCard(props: ConfigCardProps) {
  const { tool, values, onChange, more, disabled, inspection, preview } = props;
  const codex = tool === 'codex';
  return (
    <section className="card config-card">
      <CardHead tool={tool} more={more} disabled={props.busy} onToggleMore={props.onToggleMore} />

      <KeyField
        id="api-key"
        value={values.apiKey}
        onChange={(apiKey) => onChange({ apiKey })}
        showKey={props.showKey}
        onToggleShowKey={props.onToggleShowKey}
        disabled={disabled}
        toggleDisabled={disabled}
        message={props.keyMessage}
        messageId="key-message"
      />

      {more && (
        <>
          <div className="field">
            <span className="field-label">API 地址</span>
            <ApiAddressPicker
              value={values.baseUrl}
              onChange={(baseUrl) => onChange({ baseUrl })}
              onDone={props.onAddressDone}
              codex={codex}
              disabled={disabled}
            />
          </div>
          <div className="field">
            <div className="field-head">
              <label className="field-label" htmlFor="model">
                模型
              </label>
              <button
                type="button"
                className="plain-button text-button"
                title="刷新可选模型，点击一键配置后保存"
                disabled={disabled || props.models.loading}
                onClick={props.models.refresh}
              >
                <RefreshCw size={12} aria-hidden="true" />
                {props.models.loading ? '刷新中…' : '刷新'}
              </button>
            </div>
            <ModelPicker value={values.model} onChange={(model) => onChange({ model })} models={props.models.models} disabled={disabled} />
            <p id="models-help" className="help">
              {props.models.help ?? ''}
            </p>
          </div>
          {!codex && (
            <div className="tier-fields">
              {TIERS.map((tier) => (
                <TierSelect key={tier} tier={tier} props={props} />
              ))}
            </div>
          )}
          <div className="field">
            <span className="field-label">配置文件</span>
            <div className="file-row">
              <input className="input" readOnly value={inspection?.file ?? ''} aria-label="配置文件" />
              <button type="button" className="button" disabled={disabled} onClick={props.file.onOpen}>
                打开
              </button>
              <button type="button" className="button" disabled={disabled} onClick={props.file.onChoose}>
                更改
              </button>
            </div>
            {props.file.error && (
              <p className="field-message" role="alert">
                {props.file.error}
              </p>
            )}
          </div>
          <h2 className="section-title">配置预览</h2>
          <div className="preview-block" aria-busy={preview.loading || undefined}>
            {codex && <VersionRows versions={props.versions} disabled={disabled} />}
            {preview.error ? (
              <p className="preview-error selectable" role="alert">
                {preview.error}
              </p>
            ) : (
              <pre className="code-block preview-text" aria-label="配置预览内容" tabIndex={0}>
                {preview.text ?? ''}
              </pre>
            )}
          </div>
        </>
      )}

      <div className="action-row">
        {codex && (
          <div className="switches">
            <label className="checkbox">
              <input
                type="checkbox"
                checked={values.keepOfficialLogin}
                disabled={disabled}
                onChange={(event) => props.switches.onKeepChange(event.target.checked)}
              />
              <span>保留官方登录</span>
            </label>
            <SegmentGroup
              label="提供商"
              segments={CHANNELS}
              value={inspection?.modelChannel === 'official' ? 'official' : 'api'}
              onChange={props.switches.onChannel}
              disabled={disabled}
            />
            <SegmentGroup
              label="传输协议"
              segments={TRANSPORTS}
              value={inspection?.supportsWebsockets === false ? 'http' : 'ws'}
              onChange={(next) => props.switches.onTransport(next === 'ws')}
              disabled={disabled || !inspection?.baseUrl}
            />
            <SegmentGroup label="速度" segments={SPEEDS} value={values.speed} onChange={props.switches.onSpeed} disabled={disabled} />
          </div>
        )}
        <button type="button" className="button button-primary configure-button" disabled={!props.canConfigure} onClick={props.onConfigure}>
          {props.configuring ? '处理中…' : '一键配置'}
        </button>
      </div>
    </section>
  );
}
