// The self-update row of the settings dialog: the checker's state (useUpdateChecker), its progress and
// the versions.
import { ArrowRight } from 'lucide-react';
import { PACKAGE_MANAGER, type UpdateChecker, type UpdateState } from './useUpdateChecker';

const STATE_TEXT: Record<UpdateState, string> = {
  idle: '',
  checking: '检查中',
  available: '发现新版本',
  managed: PACKAGE_MANAGER,
  downloading: '下载中',
  ready: '待安装',
  installing: '安装中',
  installed: '立即重启',
  restarting: '重启中',
  error: '重试',
};

const WORKING: ReadonlySet<UpdateState> = new Set(['checking', 'downloading', 'installing', 'restarting']);

function ProgressRing({ percent }: { percent: number | null }) {
  const circumference = 2 * Math.PI * 6;
  return (
    <span
      className={`progress-ring${percent === null ? ' indeterminate' : ''}`}
      role="progressbar"
      aria-label="更新进度"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="8" cy="8" r="6" className="ring-track" />
        <circle
          cx="8"
          cy="8"
          r="6"
          className="ring-fill"
          strokeDasharray={circumference}
          strokeDashoffset={percent === null ? circumference * 0.7 : circumference * (1 - percent / 100)}
        />
      </svg>
    </span>
  );
}

export function UpdateRow({ update, busy }: { update: UpdateChecker; busy: boolean }) {
  const { state, failure, percent, currentVersion, newVersion } = update;
  const working = WORKING.has(state);
  const text = failure ?? STATE_TEXT[state];
  const versionsLabel = `当前版本 ${currentVersion ?? '未知'}${newVersion ? `，新版本 ${newVersion}` : ''}`;
  return (
    <button
      type="button"
      className="update-row"
      aria-label="检查更新"
      title={newVersion ? `新版本 ${newVersion}` : '检查更新'}
      disabled={busy || working}
      onClick={update.click}
    >
      <span className="update-label">检查更新</span>
      <span className="update-status">
        {working && <ProgressRing percent={state === 'downloading' ? percent : null} />}
        {newVersion && <span className="dot" role="img" aria-label="有新版本" />}
        {text && <span className={failure ? 'update-text update-failure' : 'update-text'}>{text}</span>}
        {state === 'downloading' && !failure && <span className="update-percent">{percent === null ? ' ' : `${percent}%`}</span>}
      </span>
      <span className="update-versions" role="group" aria-label={versionsLabel}>
        <span title="当前版本">{currentVersion ? `v${currentVersion}` : '版本未知'}</span>
        {newVersion && (
          <>
            <ArrowRight size={12} aria-hidden="true" />
            <span className="clip" title="新版本">
              <span>v{newVersion}</span>
            </span>
          </>
        )}
      </span>
    </button>
  );
}
