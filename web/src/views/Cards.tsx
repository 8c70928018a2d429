// The two cards that stand in for the configuration form: the success view after a configuration, and
// the install card of the ChatGPT tab when no Codex installation exists at all.
import { Check } from 'lucide-react';
import { ToolMark } from '../components/marks';

export function SuccessCard({ text, onDone, disabled }: { text: string; onDone: () => void; disabled?: boolean }) {
  return (
    <section className="card success-card">
      <span className="success-mark" aria-hidden="true">
        <Check size={26} />
      </span>
      <h1 className="success-title">配置完成</h1>
      <p className="success-text">{text}</p>
      <button type="button" className="button button-primary" disabled={disabled} onClick={onDone}>
        完成
      </button>
    </section>
  );
}

export function InstallCard({ onDownload, disabled }: { onDownload: () => void; disabled?: boolean }) {
  return (
    <section className="card install-card">
      <ToolMark tool="codex" size={36} />
      <h1 className="success-title">未检测到 ChatGPT</h1>
      <p className="success-text">请先下载安装 ChatGPT 桌面版，完成后开放配置功能。</p>
      <button type="button" className="button button-primary" disabled={disabled} onClick={onDownload}>
        下载桌面版
      </button>
    </section>
  );
}
