// What App hands to every tab view, and the tools of the tab list.
import type { FormStore } from './forms';
import type { Appearance } from './theme';
import type { ToolId } from './types';

export interface Tool {
  id: ToolId;
  label: string;
}

export const TOOLS: readonly Tool[] = [
  { id: 'codex', label: 'ChatGPT' },
  { id: 'claude', label: 'Claude Code' },
  { id: 'claude-desktop', label: 'Claude 桌面版' },
];

export function isToolId(value: unknown): value is ToolId {
  return TOOLS.some((tool) => tool.id === value);
}

export function toolLabel(id: ToolId): string {
  return TOOLS.find((tool) => tool.id === id)?.label ?? id;
}

export interface Frame {
  // The active tab, and how a view changes it (the tab list in its header).
  tool: ToolId;
  selectTool: (tool: ToolId) => void;
  // Per-tab state kept between visits (keys: the tool id for the form state; others as the view needs).
  forms: FormStore;
  // The theme choice (kept and applied by App).
  appearance: Appearance;
  setAppearance: (choice: Appearance) => void;
  // Set by the tab list when it changes the tab while focused, so the next view's tab list takes the
  // focus back (each view draws its own header).
  tabFocus: { current: boolean };
}
