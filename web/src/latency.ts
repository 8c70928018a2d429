// The shared latency measurement of the preset gateways: one `measure_api_addresses` call at a time
// for the whole page, its last answer kept, and the order the address picker offers them in.
import { useEffect, useState } from 'react';
import { invoke } from './bridge';
import { PRESET_ORIGINS } from './gateways';
import type { Latencies } from './types';

interface Measurement {
  latencies: Latencies | null; // the last answer; null while measuring or before any
  measuring: boolean;
}

let current: Measurement = { latencies: null, measuring: false };
let running: Promise<Latencies> | null = null;
const listeners = new Set<(measurement: Measurement) => void>();

function publish(next: Measurement) {
  current = next;
  listeners.forEach((listener) => listener(next));
}

// Starts a measurement, or joins the one running. A failed call counts as no address reachable.
export function measureLatencies(): Promise<Latencies> {
  if (running) return running;
  publish({ latencies: null, measuring: true });
  running = invoke<Latencies>('measure_api_addresses')
    .then(
      (answer) => (answer && typeof answer === 'object' ? answer : {}),
      () => ({}),
    )
    .then((latencies) => {
      running = null;
      publish({ latencies, measuring: false });
      return latencies;
    });
  return running;
}

export function useLatencies(): Measurement {
  const [measurement, setMeasurement] = useState(current);
  useEffect(() => {
    listeners.add(setMeasurement);
    setMeasurement(current);
    return () => {
      listeners.delete(setMeasurement);
    };
  }, []);
  return measurement;
}

// Forgets the last measurement (for tests).
export function resetLatencies(): void {
  running = null;
  publish({ latencies: null, measuring: false });
}

function latencyOf(latencies: Latencies, origin: string): number | null {
  const value = latencies[origin];
  return typeof value === 'number' ? value : null;
}

// The presets in the order offered: the first stays first while it is reachable, the others follow by
// ascending latency (unreachable last, ties in their own order); an unreachable first preset goes last.
export function orderedPresets(latencies: Latencies | null, presets: readonly string[] = PRESET_ORIGINS): string[] {
  if (!latencies) return [...presets];
  const [first, ...others] = presets;
  const rank = (origin: string) => latencyOf(latencies, origin) ?? Number.POSITIVE_INFINITY;
  const sorted = others
    .map((origin, index) => ({ origin, index }))
    .sort((a, b) => rank(a.origin) - rank(b.origin) || a.index - b.index)
    .map((entry) => entry.origin);
  return latencyOf(latencies, first) !== null ? [first, ...sorted] : [...sorted, first];
}

// The detail line of one option.
export function latencyText(measurement: Measurement, origin: string): string {
  if (!measurement.latencies) return '测速中…';
  const ms = latencyOf(measurement.latencies, origin);
  return ms === null ? '不可达' : `${ms} ms`;
}
