import { useEffect, useState } from 'react';
import { INCOMING_CHANGED, invoke, listen, messageOf } from './bridge';

interface Inspection {
  file?: string;
  baseUrl?: string | null;
  platform?: string;
}

// The first screen: what the native side reports of the Codex configuration, and the tool of a pending
// configuration link.
export function App() {
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [incoming, setIncoming] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<Inspection>('inspect', { tool: 'codex' })
      .then((answer) => {
        if (!live) return;
        setInspection(answer);
        if (answer.platform) document.body.dataset.platform = answer.platform === 'macos' ? 'darwin' : answer.platform;
      })
      .catch((failure) => live && setError(messageOf(failure)))
      .finally(() => {
        invoke('plugin:window|show').catch(() => undefined);
      });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const follow = () => {
      invoke<string | null>('incoming_tool')
        .then((tool) => tool !== null && setIncoming(tool))
        .catch(() => undefined);
    };
    follow();
    return listen(INCOMING_CHANGED, follow);
  }, []);

  return (
    <main>
      <header className="brand">
        <strong>Velkaris</strong>
        <span>配置工具</span>
      </header>
      <section className="panel" aria-label="当前配置">
        <h1>ChatGPT 当前配置</h1>
        {error !== null ? (
          <p className="alert" role="alert">
            {error}
          </p>
        ) : inspection === null ? (
          <p className="muted">正在读取配置…</p>
        ) : (
          <dl>
            <dt>配置文件</dt>
            <dd className="code">{inspection.file ?? '未知'}</dd>
            <dt>接口地址</dt>
            <dd className="code">{inspection.baseUrl ?? '未设置'}</dd>
            <dt>平台</dt>
            <dd>{inspection.platform ?? '未知'}</dd>
          </dl>
        )}
      </section>
      {incoming !== null && (
        <section className="panel" role="status">
          收到配置链接：<span className="code">{incoming}</span>
        </section>
      )}
    </main>
  );
}
