// A text field with a menu of options: typing reports the text at once, choosing an option reports it.
import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Combobox, ComboboxButton, ComboboxInput, ComboboxOption, ComboboxOptions } from '@headlessui/react';
import { Check, ChevronDown, X } from 'lucide-react';

export interface ComboPickerProps {
  label: string; // the input's accessible name; the placeholder is "输入或选择" and the label
  menuLabel: string; // the toggle button's label
  value: string;
  onChange: (value: string) => void;
  options: readonly string[];
  id?: string;
  type?: 'text' | 'url';
  required?: boolean; // default true
  disabled?: boolean;
  filter?: boolean; // narrow the menu to the options containing the typed text
  noMatchText?: string; // the disabled entry when filtering leaves nothing
  clearable?: boolean;
  describedBy?: string;
  detail?: (option: string) => ReactNode; // a detail line per option
  onOpen?: () => void; // runs each time the menu opens
  onPick?: (option: string) => void; // an option was chosen from the menu (also the current one)
  display?: (option: string) => string; // the option's text in the menu (default: itself)
}

function distinctNonBlank(values: readonly string[]): string[] {
  return [...new Set(values.filter((value) => value.trim() !== ''))];
}

// The menu's entries without filtering: the options in their own order, the current value first only
// when it is none of them.
export function menuEntries(value: string, options: readonly string[]): string[] {
  return distinctNonBlank(options.includes(value) ? options : [value, ...options]);
}

// Whether `inner` lies wholly inside `outer` (half a pixel of rounding allowed).
function within(inner: DOMRect, outer: { top: number; bottom: number; left: number; right: number }): boolean {
  const slack = 0.5;
  return (
    inner.top >= outer.top - slack &&
    inner.bottom <= outer.bottom + slack &&
    inner.left >= outer.left - slack &&
    inner.right <= outer.right + slack
  );
}

// Runs `onOpen` when the menu opens, and closes the open menu as soon as a scroll leaves its field not
// wholly in view of what scrolled: the menu follows the field while it is seen, and never stays drawn
// over what now covers the field (the header above the form).
function OpenWatch({ open, onOpen, field, input }: { open: boolean; onOpen?: () => void; field: RefObject<HTMLElement>; input: RefObject<HTMLInputElement> }) {
  const was = useRef(false);
  useEffect(() => {
    if (open && !was.current) onOpen?.();
    was.current = open;
  }, [open, onOpen]);
  useEffect(() => {
    if (!open) return undefined;
    const scrolled = (event: Event) => {
      const node = field.current;
      const target = event.target;
      if (!node) return;
      let view;
      if (target instanceof Element) {
        if (!target.contains(node)) return; // the menu's own list, or something beside the field
        view = target.getBoundingClientRect();
      } else {
        view = { top: 0, left: 0, bottom: window.innerHeight, right: window.innerWidth };
      }
      if (within(node.getBoundingClientRect(), view)) return;
      // The library closes its menu on Escape in the input; that is the one way to close it from outside.
      input.current?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    };
    document.addEventListener('scroll', scrolled, { capture: true, passive: true });
    return () => document.removeEventListener('scroll', scrolled, { capture: true });
  }, [open, field, input]);
  return null;
}

export function ComboPicker({
  label,
  menuLabel,
  value,
  onChange,
  options,
  id,
  type = 'text',
  required = true,
  disabled,
  filter,
  noMatchText,
  clearable,
  describedBy,
  detail,
  onOpen,
  onPick,
  display,
}: ComboPickerProps) {
  const input = useRef<HTMLInputElement>(null);
  const field = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState<string | null>(null); // typed since the menu was opened by the button
  const needle = (query ?? '').trim().toLowerCase();
  // The library names the input's description itself; the help line given here is kept on it.
  useLayoutEffect(() => {
    if (describedBy) input.current?.setAttribute('aria-describedby', describedBy);
  });
  const shown = filter
    ? options.filter((option) => needle === '' || option.toLowerCase().includes(needle))
    : menuEntries(value, options);
  const noMatch = shown.length === 0 && filter === true && noMatchText !== undefined;

  return (
    <Combobox
      value={value}
      onChange={(chosen: string | null) => {
        if (chosen === null) return;
        if (chosen !== value) onChange(chosen);
        onPick?.(chosen);
      }}
      disabled={disabled}
      immediate={false}
    >
      {({ open }) => (
        <div className="combo">
          <OpenWatch open={open} onOpen={onOpen} field={field} input={input} />
          <div className="combo-field" ref={field}>
            <ComboboxInput
              ref={input}
              id={id}
              className="input combo-input"
              type={type}
              aria-label={label}
              placeholder={`输入或选择${label}`}
              required={required}
              autoComplete="off"
              spellCheck={false}
              displayValue={() => value}
              onChange={(event) => {
                setQuery(event.target.value);
                onChange(event.target.value);
              }}
            />
            {clearable && (
              <button
                type="button"
                className="plain-button icon-button combo-clear"
                aria-label={`清空 ${label}`}
                title={`清空 ${label}`}
                disabled={disabled || value === ''}
                onClick={() => {
                  onChange('');
                  input.current?.focus();
                }}
              >
                <X size={14} aria-hidden="true" />
              </button>
            )}
            <ComboboxButton className="plain-button icon-button combo-toggle" aria-label={menuLabel} title={menuLabel} onClick={() => setQuery(null)}>
              <ChevronDown size={15} aria-hidden="true" />
            </ComboboxButton>
          </div>
          {/* An empty menu draws nothing, not even its frame. */}
          {(noMatch || shown.length > 0) && (
            <ComboboxOptions anchor={{ to: 'bottom start', gap: 6, padding: 8 }} modal={false} className="menu combo-menu">
              {noMatch ? (
                <ComboboxOption value={null} disabled className="menu-item menu-empty">
                  {noMatchText}
                </ComboboxOption>
              ) : (
                shown.map((option) => (
                  <ComboboxOption key={option} value={option} className="menu-item">
                    <span className="menu-check">{option === value && <Check size={14} aria-hidden="true" />}</span>
                    <span className="menu-text">
                      <span className="menu-label">{display ? display(option) : option}</span>
                      {detail && <span className="menu-detail">{detail(option)}</span>}
                    </span>
                  </ComboboxOption>
                ))
              )}
            </ComboboxOptions>
          )}
        </div>
      )}
    </Combobox>
  );
}
