// A labelled group of segments (one radio each) whose label shows as a tooltip while the group is
// hovered or focused; Escape and scrolling the page hide it.
import { useEffect, useId, useState } from 'react';
import { Radio, RadioGroup } from '@headlessui/react';

export interface Segment<T extends string> {
  value: T;
  label: string;
}

export interface SegmentGroupProps<T extends string> {
  label: string;
  segments: readonly Segment<T>[];
  value: T | null; // null: no segment selected
  onChange: (value: T) => void;
  disabled?: boolean;
}

export function SegmentGroup<T extends string>({ label, segments, value, onChange, disabled }: SegmentGroupProps<T>) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [hidden, setHidden] = useState(false);
  const tip = useId();
  const shown = (hovered || focused) && !hidden;

  useEffect(() => {
    if (!shown) return undefined;
    const hide = () => setHidden(true);
    // Any scrolling container of the page (capture: scroll events do not bubble).
    document.addEventListener('scroll', hide, true);
    return () => document.removeEventListener('scroll', hide, true);
  }, [shown]);

  return (
    <div
      className="segment-group"
      onMouseEnter={() => {
        setHidden(false);
        setHovered(true);
      }}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => {
        setHidden(false);
        setFocused(true);
      }}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && shown) {
          event.stopPropagation();
          setHidden(true);
        }
      }}
    >
      <RadioGroup
        value={value as T} // null: controlled, nothing selected
        onChange={(next: T) => {
          if (next !== value) onChange(next);
        }}
        disabled={disabled}
        className="segments"
        aria-label={label}
        aria-describedby={shown ? tip : undefined}
      >
        {segments.map((segment) => (
          <Radio key={segment.value} value={segment.value} className="segment">
            {segment.label}
          </Radio>
        ))}
      </RadioGroup>
      {shown && (
        <span id={tip} role="tooltip" className="tooltip">
          {label}
        </span>
      )}
    </div>
  );
}
