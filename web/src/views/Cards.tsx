// The cards that stand in for a configuration form: the success view after a configuration, and the
// install card of a tab whose app is not installed (or whose installation could not be checked). Their
// headings take the focus when the view changes to them; their texts are said by a screen reader as they
// appear.
import { Check } from 'lucide-react';
import { ToolMark } from '../components/marks';
import type { ToolId } from '../types';

export function SuccessCard({ text, onDone, disabled }: { text: string; onDone: () => void; disabled?: boolean }) {
  return (
    <section className="card success-card">
      <span className="success-mark" aria-hidden="true">
        <Check size={26} />
      </span>
      <div className="success-words" role="status">
        <h1 className="success-title" tabIndex={-1}>
          配置完成
        </h1>
        <p className="success-text">{text}</p>
      </div>
      <button type="button" className="button button-primary" disabled={disabled} onClick={onDone}>
        完成
      </button>
    </section>
  );
}

export interface InstallAction {
  label: string;
  onClick: () => void;
  primary?: boolean;
}

export interface InstallCardProps {
  tool: ToolId;
  title: string;
  text: string;
  failed?: boolean; // the installation could not be checked: the text is the failure, said as an alert
  actions: InstallAction[];
  disabled?: boolean;
}

export function InstallCard({ tool, title, text, failed, actions, disabled }: InstallCardProps) {
  return (
    <section className="card install-card">
      <ToolMark tool={tool} size={40} />
      <div className="install-words" role={failed ? 'alert' : undefined}>
        <h1 className="install-title" tabIndex={-1}>
          {title}
        </h1>
        <p className="install-text">{text}</p>
      </div>
      <div className="install-actions">
        {actions.map((action) => (
          <button
            key={action.label}
            type="button"
            className={action.primary ? 'button button-primary' : 'button'}
            disabled={disabled}
            onClick={action.onClick}
          >
            {action.label}
          </button>
        ))}
      </div>
    </section>
  );
}
