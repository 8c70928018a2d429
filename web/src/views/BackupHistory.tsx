// The backup history of the ChatGPT and Claude Code tabs: the list of backups (newest first) and the
// preview dialog of one of them. The view runs every action through its busy guard.
import { ArrowLeft, RefreshCw } from 'lucide-react';
import { Modal } from '../components/Modal';
import type { BackupEntry } from '../types';
import { backupDate } from './toolForm';

// The fields of a backup preview the page reads.
export interface BackupPreview {
  id: string;
  created?: unknown;
  file?: unknown;
  baseUrl?: unknown;
  keepOfficialLogin?: unknown;
  existed?: unknown;
  content?: unknown;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

function KeepBadge() {
  return <span className="badge">保留官方登录</span>;
}

export interface BackupHistoryPageProps {
  backups: readonly BackupEntry[];
  busy: boolean;
  onBack: () => void;
  onRefresh: () => void;
  onView: (id: string) => void;
  onRestore: (id: string) => void;
}

export function BackupHistoryPage({ backups, busy, onBack, onRefresh, onView, onRestore }: BackupHistoryPageProps) {
  return (
    <section className="history">
      <div className="history-head">
        <button type="button" className="plain-button icon-button" aria-label="返回配置" title="返回配置" disabled={busy} onClick={onBack}>
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <h1 className="history-title" tabIndex={-1}>
          历史备份
        </h1>
        <button type="button" className="button button-small" disabled={busy} onClick={onRefresh}>
          <RefreshCw size={13} aria-hidden="true" />
          刷新
        </button>
      </div>
      <p className="help">保留最近 10 份备份，可查看或还原历史配置。</p>
      {backups.length === 0 ? (
        <p className="history-empty">暂无备份</p>
      ) : (
        <ul className="history-list">
          {backups.map((backup) => {
            const address = text(backup.baseUrl);
            return (
              <li key={backup.id} className="history-row">
                <div className="history-info">
                  <span className="history-date">{backupDate(backup.created)}</span>
                  <span className="history-meta">
                    {backup.keepOfficialLogin === true && <KeepBadge />}
                    {address && <span className="history-address selectable">{address}</span>}
                  </span>
                </div>
                <button type="button" className="button button-small" disabled={busy} onClick={() => onView(backup.id)}>
                  查看
                </button>
                <button type="button" className="button button-small" disabled={busy} onClick={() => onRestore(backup.id)}>
                  还原
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export interface BackupPreviewDialogProps {
  preview: BackupPreview;
  busy: boolean;
  error: string | null;
  onDelete: () => void;
  onRestore: () => void;
  onClose: () => void;
}

export function BackupPreviewDialog({ preview, busy, error, onDelete, onRestore, onClose }: BackupPreviewDialogProps) {
  const address = text(preview.baseUrl);
  const content = typeof preview.content === 'string' ? preview.content : '';
  return (
    <Modal open wide tall title="历史配置" onClose={onClose} closeDisabled={busy} className="backup-dialog">
      <div className="backup-preview">
        <div className="backup-facts">
          <span>{backupDate(preview.created)}</span>
          <span className="backup-file selectable">{text(preview.file) ?? ''}</span>
        </div>
        <div className="backup-facts">
          {address && <span className="history-address selectable">{address}</span>}
          {preview.keepOfficialLogin === true && <KeepBadge />}
          <span className="help">密钥已隐藏。</span>
        </div>
        {preview.existed === true ? (
          content === '' ? (
            <p className="backup-note">（空配置文件）</p>
          ) : (
            <pre className="code-block backup-content" aria-label="历史配置内容" tabIndex={0}>
              {content}
            </pre>
          )
        ) : (
          <p className="backup-note">配置前文件不存在，还原将移除当前配置文件。</p>
        )}
        {error && (
          <p className="dialog-line dialog-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="plain-button text-button danger" disabled={busy} onClick={onDelete}>
            删除备份
          </button>
          <button type="button" className="button button-primary" disabled={busy} onClick={onRestore}>
            还原此配置
          </button>
        </div>
      </div>
    </Modal>
  );
}
