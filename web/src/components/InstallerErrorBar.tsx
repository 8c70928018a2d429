// An error status for installer messages that end with an https address: the address gets its own
// selectable line and a button that copies it.
import { useEffect, useState } from 'react';
import { StatusBar } from './StatusBar';

const TRAILING_ADDRESS = /^([\s\S]*?)\s*(https:\/\/[^\s。，]+?)[。.]?$/;

// The message split into its text and the address at its end; null when it ends with none.
export function splitAddress(message: string): { text: string; address: string } | null {
  const found = TRAILING_ADDRESS.exec(message.trim());
  return found ? { text: found[1], address: found[2] } : null;
}

export interface InstallerErrorBarProps {
  message: string | null;
  onClose?: () => void;
}

export function InstallerErrorBar({ message, onClose }: InstallerErrorBarProps) {
  const [copy, setCopy] = useState<'idle' | 'copied' | 'failed'>('idle');
  useEffect(() => setCopy('idle'), [message]);
  if (message === null) return <StatusBar visible={false} kind="error" message="" />;
  const split = splitAddress(message);
  if (!split) return <StatusBar visible kind="error" message={message} onClose={onClose} />;
  const copyAddress = async () => {
    try {
      await navigator.clipboard.writeText(split.address);
      setCopy('copied');
    } catch {
      setCopy('failed');
    }
  };
  return (
    <StatusBar
      visible
      kind="error"
      onClose={onClose}
      message={
        <>
          <span>{split.text}</span>
          <span className="status-address selectable">{split.address}</span>
          {copy === 'failed' && <span>复制失败，可手动选中链接复制。</span>}
        </>
      }
      actions={[{ label: copy === 'copied' ? '已复制' : '复制链接', onClick: copyAddress }]}
    />
  );
}
