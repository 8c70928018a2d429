// The configuration card of the Claude Desktop tab: the key, the collapsible part (address, model with its
// help line, the three options) and "一键配置". It only draws; the view and its hooks own the state and the
// commands.
import { RefreshCw } from 'lucide-react';
import { ApiAddressPicker } from '../components/ApiAddressPicker';
import { CardHead } from '../components/CardHead';
import { KeyField } from '../components/KeyField';
import { ModelPicker } from '../components/ModelPicker';
import { type DesktopFlags, type DesktopForm, keyPlaceholder } from './desktopForm';
import type { DesktopModels } from './desktopHooks';

const OPTIONS = [
  ['modelDiscovery', '启用模型发现'],
  ['context1m', '启用 1M 上下文'],
  ['allowAllWebsites', '允许访问所有网站'],
] as const;

export interface DesktopCardProps {
  form: DesktopForm;
  busy: boolean; // a user action runs: every button is disabled
  disabled: boolean; // inputs: busy, or the first status still loading
  installed: boolean;
  keyMessage: string | null;
  showKey: boolean;
  onToggleShowKey: () => void;
  onToggleMore: () => void;
  onKey: (apiKey: string) => void;
  onAddress: (baseUrl: string) => void;
  onModel: (model: string) => void;
  onOption: (name: keyof DesktopFlags, value: boolean) => void;
  models: Pick<DesktopModels, 'help' | 'loading' | 'refresh'>;
  canConfigure: boolean;
  configuring: boolean;
  onConfigure: () => void;
}

export function DesktopCard(props: DesktopCardProps) {
  const { form, busy, disabled, models } = props;
  const keyEntered = form.connection.apiKey.trim() !== '';
  return (
    <section className="card desktop-card">
      <CardHead tool="claude-desktop" more={form.more} disabled={busy} controls="desktop-more" onToggleMore={props.onToggleMore} />

      <KeyField
        id="desktop-api-key"
        value={form.connection.apiKey}
        onChange={props.onKey}
        showKey={props.showKey}
        onToggleShowKey={props.onToggleShowKey}
        disabled={disabled}
        toggleDisabled={busy}
        placeholder={keyPlaceholder(form)}
        required={!form.hasKey}
        message={props.keyMessage}
      />

      <div id="desktop-more" hidden={!form.more}>
        {form.more && (
          <>
            <div className="field">
              <span className="field-label">API 地址</span>
              <ApiAddressPicker value={form.connection.baseUrl} onChange={props.onAddress} codex={false} required={false} disabled={disabled} />
            </div>
            <div className="field">
              <div className="field-head">
                <span className="field-label">模型</span>
                <button
                  type="button"
                  className="plain-button link-button"
                  disabled={disabled || !props.installed || !keyEntered || models.loading}
                  onClick={models.refresh}
                >
                  <RefreshCw size={13} aria-hidden="true" className={models.loading ? 'spinning' : undefined} />
                  {models.loading ? '获取中…' : '刷新'}
                </button>
              </div>
              <ModelPicker value={form.connection.model} onChange={props.onModel} models={form.models} required={false} disabled={disabled} />
              <p id="models-help" className="help">
                {models.help}
              </p>
            </div>
            <div className="checks">
              {OPTIONS.map(([name, label]) => (
                <label key={name} className="check">
                  <input
                    type="checkbox"
                    checked={form.options[name]}
                    disabled={disabled}
                    onChange={(event) => props.onOption(name, event.target.checked)}
                  />
                  <span>{label}</span>
                </label>
              ))}
            </div>
          </>
        )}
      </div>

      <div className="actions">
        <button type="button" className="button button-primary" disabled={!props.canConfigure} onClick={props.onConfigure}>
          {props.configuring ? '处理中…' : '一键配置'}
        </button>
      </div>
    </section>
  );
}
