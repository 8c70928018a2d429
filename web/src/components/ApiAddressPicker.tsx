// The gateway address field over the preset origins: opening its menu measures their latency (one
// shared measurement), the menu offers them in the measured order, and "一键选择" takes the fastest.
// With `onDone` it also tells when the user is done with the address: the focus leaves the field (for
// anything but the field's own menu and its button), Enter is pressed in it, or a preset is taken from the
// menu or by "一键选择".
import { type FocusEvent, type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { codexAddress, PRESET_ORIGINS } from '../gateways';
import { latencyText, measureLatencies, orderedPresets, useLatencies } from '../latency';
import { ComboPicker } from './ComboPicker';

export interface ApiAddressPickerProps {
  value: string;
  onChange: (value: string) => void;
  codex: boolean; // the Codex form: every origin with "/v1"
  disabled?: boolean;
  required?: boolean;
  clearable?: boolean;
  onDone?: () => void;
}

// Whether the focus that left `event`'s element stays with the field: in the field's own menu or on its
// button, or with the field while the window lost the focus (the field gets it back).
function staysWithField(event: FocusEvent<HTMLElement>): boolean {
  const next = event.relatedTarget;
  if (next === null) return document.activeElement === event.target;
  const field = event.target instanceof Element ? event.target.closest('.combo') : null;
  return next instanceof Element && ((field?.contains(next) ?? false) || next.closest('.combo-menu') !== null);
}

export function ApiAddressPicker({ value, onChange, codex, disabled, required, clearable, onDone }: ApiAddressPickerProps) {
  const measurement = useLatencies();
  const [picking, setPicking] = useState(false);
  const [unreachable, setUnreachable] = useState(false);
  // What the field holds now, for the pick that finishes after the user typed.
  const latest = useRef({ value, disabled });
  useEffect(() => {
    latest.current = { value, disabled };
  }, [value, disabled]);

  const form = (origin: string) => (codex ? codexAddress(origin) : origin);
  const order = orderedPresets(measurement.latencies);
  const options = order.map(form);
  const originOf = new Map(order.map((origin) => [form(origin), origin]));

  const pick = async () => {
    const before = latest.current.value;
    setPicking(true);
    setUnreachable(false);
    try {
      const latencies = await measureLatencies();
      const first = orderedPresets(latencies, PRESET_ORIGINS)[0];
      if (typeof latencies[first] !== 'number') {
        setUnreachable(true);
        return;
      }
      const address = form(first);
      const now = latest.current;
      if (now.disabled || now.value !== before) return;
      if (now.value !== address) onChange(address);
      onDone?.();
    } finally {
      setPicking(false);
    }
  };

  const done = onDone && {
    onBlur: (event: FocusEvent<HTMLDivElement>) => {
      if (!staysWithField(event)) onDone();
    },
    // Before the menu takes its own Enter: an Enter that picks an option is a pick as well.
    onKeyDownCapture: (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key === 'Enter' && event.target instanceof HTMLInputElement) onDone();
    },
  };

  return (
    <div className="address-picker" {...done}>
      <ComboPicker
        label="API 地址"
        menuLabel="选择 API 地址"
        type="url"
        filter
        noMatchText="没有匹配的预设地址"
        value={value}
        onChange={(next) => {
          setUnreachable(false);
          onChange(next);
        }}
        options={options}
        disabled={disabled}
        required={required}
        clearable={clearable}
        onOpen={() => void measureLatencies()}
        onPick={onDone && (() => onDone())}
        detail={(option) => latencyText(measurement, originOf.get(option) ?? option)}
      />
      <button
        type="button"
        className="button"
        disabled={disabled || picking}
        // A press leaves the focus in the field: what it holds is not done with, a preset is on its way.
        onMouseDown={onDone && ((event) => event.preventDefault())}
        onClick={() => void pick()}
      >
        {picking ? '测速中…' : unreachable ? '均不可达' : '一键选择'}
      </button>
    </div>
  );
}
