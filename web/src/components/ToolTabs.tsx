// The tab list of the three tools. A click or the left and right arrow keys (wrapping around) change
// the tab; all tabs are disabled while the view runs a user action.
import { useEffect, useRef } from 'react';
import { Tab, TabGroup, TabList } from '@headlessui/react';
import { TOOLS } from '../frame';
import type { ToolId } from '../types';
import { ToolMark } from './marks';

export interface ToolTabsProps {
  tool: ToolId;
  onSelect: (tool: ToolId) => void;
  disabled?: boolean;
  // Carries the keyboard focus over to the next view's tab list after a change made from the keyboard
  // or a click here.
  focus?: { current: boolean };
}

export function ToolTabs({ tool, onSelect, disabled, focus }: ToolTabsProps) {
  const list = useRef<HTMLDivElement>(null);
  const index = Math.max(
    0,
    TOOLS.findIndex((entry) => entry.id === tool),
  );

  useEffect(() => {
    if (!focus?.current) return;
    focus.current = false;
    list.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')?.focus();
  }, [focus]);

  return (
    <TabGroup
      selectedIndex={index}
      onChange={(next) => {
        if (focus) focus.current = list.current?.contains(document.activeElement) ?? false;
        onSelect(TOOLS[next].id);
      }}
    >
      <TabList ref={list} className="tool-tabs" aria-label="选择工具">
        {TOOLS.map((entry) => (
          <Tab key={entry.id} className="tool-tab" disabled={disabled}>
            <ToolMark tool={entry.id} size={14} />
            <span>{entry.label}</span>
          </Tab>
        ))}
      </TabList>
    </TabGroup>
  );
}
