// The gateway address field over the preset origins: opening its menu measures their latency (one
// shared measurement), the menu offers them in the measured order, and "一键选择" takes the fastest.
import { useEffect, useRef, useState } from 'react';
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
}

export function ApiAddressPicker({ value, onChange, codex, disabled, required, clearable }: ApiAddressPickerProps) {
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
      if (now.disabled || now.value !== before || now.value === address) return;
      onChange(address);
    } finally {
      setPicking(false);
    }
  };

  return (
    <div className="address-picker">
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
        detail={(option) => latencyText(measurement, originOf.get(option) ?? option)}
      />
      <button type="button" className="button" disabled={disabled || picking} onClick={() => void pick()}>
        {picking ? '测速中…' : unreachable ? '均不可达' : '一键选择'}
      </button>
    </div>
  );
}
