// The title row of a configuration card, the same on all three tabs: the tool's mark and "配置 …", and
// the toggle of the card's further settings.
import { ChevronDown } from 'lucide-react';
import { toolLabel } from '../frame';
import type { ToolId } from '../types';
import { ToolMark } from './marks';

export interface CardHeadProps {
  tool: ToolId;
  more: boolean; // "更多设置" open
  disabled?: boolean;
  controls?: string; // the id of the part the toggle opens
  onToggleMore: () => void;
}

export function CardHead({ tool, more, disabled, controls, onToggleMore }: CardHeadProps) {
  return (
    <div className="card-head">
      <h1 className="card-title" tabIndex={-1}>
        <ToolMark tool={tool} />
        <span>配置 {toolLabel(tool)}</span>
      </h1>
      <button
        type="button"
        className="plain-button more-toggle"
        aria-expanded={more}
        aria-controls={controls}
        disabled={disabled}
        onClick={onToggleMore}
      >
        {more ? '更少设置' : '更多设置'}
        <ChevronDown size={14} aria-hidden="true" className={more ? 'flip' : undefined} />
      </button>
    </div>
  );
}
