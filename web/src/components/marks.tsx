// The product's logo and the three tools' marks: the project's own drawings, inline so no file or style
// element is needed.
import type { ToolId } from '../types';

interface MarkProps {
  size?: number;
}

export function ProductLogo({ size = 18 }: MarkProps) {
  return (
    <svg className="mark" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <rect x="1" y="1" width="22" height="22" rx="6" fill="currentColor" opacity="0.14" />
      <path d="M6 7l6 11 6-11" fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
      <circle cx="12" cy="7" r="1.6" fill="currentColor" />
    </svg>
  );
}

function CodexMark({ size = 16 }: MarkProps) {
  return (
    <svg className="mark" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M8.5 10l2.5 2-2.5 2M13 14.5h3" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function ClaudeMark({ size = 16 }: MarkProps) {
  const rays = [0, 45, 90, 135];
  return (
    <svg className="mark" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      {rays.map((angle) => (
        <line key={angle} x1="12" y1="3.5" x2="12" y2="20.5" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" transform={`rotate(${angle} 12 12)`} />
      ))}
    </svg>
  );
}

function ClaudeDesktopMark({ size = 16 }: MarkProps) {
  return (
    <svg className="mark" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <rect x="2.5" y="4" width="19" height="13" rx="2.5" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path d="M8 20.5h8M12 17v3.5" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
      <path d="M12 7.2v6.6M9 8.6l6 3.8M15 8.6l-6 3.8" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

export function ToolMark({ tool, size }: MarkProps & { tool: ToolId }) {
  if (tool === 'codex') return <CodexMark size={size} />;
  if (tool === 'claude') return <ClaudeMark size={size} />;
  return <ClaudeDesktopMark size={size} />;
}
