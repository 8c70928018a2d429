// The settings dialog: the theme, the backup history (tool views only) and the update row.
import type { ReactNode } from 'react';
import { ChevronRight } from 'lucide-react';
import { Modal } from './Modal';

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  themeControl: ReactNode;
  updateRow: ReactNode;
  updateAvailable: boolean;
  // The ChatGPT and Claude Code views open their backup history from here.
  onOpenHistory?: () => void;
  historyDisabled?: boolean;
}

export function SettingsDialog({
  open,
  onClose,
  themeControl,
  updateRow,
  updateAvailable,
  onOpenHistory,
  historyDisabled,
}: SettingsDialogProps) {
  return (
    <Modal open={open} title="设置" closeLabel="关闭" onClose={onClose} className="settings-dialog">
      <div className="settings-rows" data-update-available={updateAvailable || undefined}>
        <div className="settings-row">
          <span className="settings-label">外观主题</span>
          {themeControl}
        </div>
        {onOpenHistory && (
          <button
            type="button"
            className="settings-row settings-link"
            disabled={historyDisabled}
            onClick={() => {
              onClose();
              onOpenHistory();
            }}
          >
            <span className="settings-label">历史备份</span>
            <ChevronRight size={15} aria-hidden="true" />
          </button>
        )}
        <div className="settings-row settings-update">{updateRow}</div>
      </div>
    </Modal>
  );
}
