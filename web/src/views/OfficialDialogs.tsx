// The two dialogs around the official ChatGPT account: switching the provider to "官方" (with the login
// when Codex can run one), and turning on "保留官方登录" without a detected account.
import { Modal } from '../components/Modal';
import type { OfficialLoginStatus } from '../types';

export function officialDialogText(status: OfficialLoginStatus): string {
  if (!status.canLogin) return '请在 Codex 桌面版登录，返回后会自动切换。';
  return status.status === 'apiKey' ? 'Codex 当前使用 API Key 登录，请先登录 ChatGPT。' : '登录 ChatGPT 后即可切换到官方。';
}

export interface OfficialDialogProps {
  status: OfficialLoginStatus;
  busy: boolean;
  loggingIn: boolean;
  error: string | null;
  onLogin: () => void;
  onCancelLogin: () => void;
  onClose: () => void;
}

export function OfficialDialog({ status, busy, loggingIn, error, onLogin, onCancelLogin, onClose }: OfficialDialogProps) {
  return (
    <Modal open title="切换到官方" onClose={onClose} closeDisabled={busy}>
      <p className="dialog-text">{officialDialogText(status)}</p>
      {loggingIn && (
        <p className="dialog-line" role="status">
          请在浏览器完成 ChatGPT 登录。
        </p>
      )}
      {error && (
        <p className="dialog-line dialog-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        {loggingIn ? (
          <button type="button" className="button" onClick={onCancelLogin}>
            取消登录
          </button>
        ) : (
          <>
            <button type="button" className="button" disabled={busy} onClick={onClose}>
              取消
            </button>
            {status.canLogin && (
              <button type="button" className="button button-primary" disabled={busy} onClick={onLogin}>
                登录 ChatGPT 并切换
              </button>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}

export interface KeepLoginDialogProps {
  onEnable: () => void;
  onClose: () => void;
}

export function KeepLoginDialog({ onEnable, onClose }: KeepLoginDialogProps) {
  return (
    <Modal open title="开启保留官方登录" onClose={onClose}>
      <p className="dialog-text">当前未检测到官方账号，是否仍要开启“保留官方登录”？</p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          保持关闭
        </button>
        <button type="button" className="button button-primary" onClick={onEnable}>
          仍要开启
        </button>
      </div>
    </Modal>
  );
}
