// The status line at the bottom of a view: an error (announced as an alert), a success or an info text
// (announced as a status), optional actions and an optional close button.
import type { ReactNode } from 'react';
import { X } from 'lucide-react';

export type StatusKind = 'error' | 'success' | 'info';

export interface StatusAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
}

export interface StatusBarProps {
  visible: boolean;
  kind: StatusKind;
  message: ReactNode;
  actions?: StatusAction[];
  onClose?: () => void;
}

export function StatusBar({ visible, kind, message, actions, onClose }: StatusBarProps) {
  return (
    <div className={`status-bar status-${kind}`} hidden={!visible}>
      {visible && (
        <>
          <div className="status-message selectable" role={kind === 'error' ? 'alert' : 'status'}>
            {message}
          </div>
          {actions?.map((action) => (
            <button key={action.label} type="button" className="status-action" disabled={action.disabled} onClick={action.onClick}>
              {action.label}
            </button>
          ))}
          {onClose && (
            <button type="button" className="plain-button icon-button" aria-label="关闭提示" title="关闭提示" onClick={onClose}>
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </>
      )}
    </div>
  );
}
