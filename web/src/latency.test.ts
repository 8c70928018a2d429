import { describe, expect, it } from 'vitest';
import { latencyText, orderedPresets } from './latency';

const [A, B, C] = ['https://a.test', 'https://b.test', 'https://c.test'];

describe('orderedPresets', () => {
  it.each([
    ['no measurement', null, [A, B, C]],
    ['all reachable, first slowest', { [A]: 300, [B]: 120, [C]: 80 }, [A, C, B]],
    ['first reachable, others in order', { [A]: 10, [B]: 20, [C]: 30 }, [A, B, C]],
    ['first unreachable goes last', { [A]: null, [B]: 90, [C]: 40 }, [C, B, A]],
    ['first missing goes last', { [B]: 90, [C]: 40 }, [C, B, A]],
    ['one other down', { [A]: 50, [B]: null, [C]: 400 }, [A, C, B]],
    ['ties keep their order', { [A]: 50, [B]: 70, [C]: 70 }, [A, B, C]],
    ['all unreachable', { [A]: null, [B]: null, [C]: null }, [B, C, A]],
    ['empty answer (a failed call)', {}, [B, C, A]],
    ['not a number counts as unreachable', { [A]: '5' as unknown as number, [B]: 1, [C]: 2 }, [B, C, A]],
  ])('%s', (_, latencies, order) => {
    expect(orderedPresets(latencies, [A, B, C])).toEqual(order);
  });
});

describe('latencyText', () => {
  it.each([
    [{ latencies: null, measuring: true }, A, '测速中…'],
    [{ latencies: null, measuring: false }, A, '测速中…'],
    [{ latencies: { [A]: 0 }, measuring: false }, A, '0 ms'],
    [{ latencies: { [A]: 123 }, measuring: false }, A, '123 ms'],
    [{ latencies: { [A]: null }, measuring: false }, A, '不可达'],
    [{ latencies: {}, measuring: false }, A, '不可达'],
  ])('%o for %s: %s', (measurement, origin, text) => {
    expect(latencyText(measurement, origin)).toBe(text);
  });
});
