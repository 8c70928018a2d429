// What the view tests share: a fake native side answering a plain start, and the view rendered in a
// frame of its own.
import { createElement } from 'react';
import { configure, render, waitFor } from '@testing-library/react';
import { expect, vi } from 'vitest';
import { createToolClient } from '../client';
import type { Frame } from '../frame';
import { FormStore } from '../forms';
import type { FirstInspection } from '../startup';
import { type FakeNative, installFakeNative } from './fakeNative';
import type { ClientTool, Inspection, TemplateStatus } from '../types';
import { ToolConfigView } from '../views/ToolConfigView';

// The views answer through several promise turns and timers; a loaded machine needs more time.
configure({ asyncUtilTimeout: 5_000 });

export const CODEX_FILE = '/home/u/.codex/config.toml';
export const CLAUDE_FILE = '/home/u/.claude/settings.json';

export function inspection(tool: ClientTool, extra: Partial<Inspection> = {}): Inspection {
  const common = { revision: 'r1', baseUrl: null, model: null, hasKey: false, modelChannel: 'api' as const, platform: 'macos' };
  if (tool === 'claude') {
    return { file: CLAUDE_FILE, ...common, apiKey: '', mapping: { opus: null, sonnet: null, haiku: null }, keepOfficialLogin: false, ...extra };
  }
  return {
    file: CODEX_FILE,
    ...common,
    serviceTier: null,
    supportsWebsockets: true,
    keepOfficialLogin: false,
    hasOfficialCredentials: false,
    apiKey: '',
    ...extra,
  };
}

export function templateStatus(tool: ClientTool, extra: Partial<TemplateStatus> = {}): TemplateStatus {
  if (tool === 'claude') {
    return {
      installations: [{ id: 'claude-cli', kind: 'claude', runtimeVersion: '2.0.14' }],
      selection: { mode: 'auto' },
      template: { id: 'claude-builtin', version: '1.0.0', digest: 'claude-v1' },
      latestTemplate: null,
      templateUpdateAvailable: false,
      offline: false,
      needsSelection: false,
      modelClientVersion: 'claude',
      ...extra,
    };
  }
  return {
    template: { id: 'codex', version: '1.2.0', digest: 'd1' },
    latestTemplate: { id: 'codex', version: '1.2.0', digest: 'd1' },
    templateUpdateAvailable: false,
    offline: false,
    needsSelection: false,
    installations: [{ id: 'cli', kind: 'cli', runtimeVersion: '0.153.4' }],
    selection: { mode: 'installed', id: 'cli' },
    modelClientVersion: '0.153.4',
    ...extra,
  };
}

// The ChatGPT tab's TemplateStatus without any installation.
export const NO_INSTALLATION = templateStatus('codex', { installations: [], selection: { mode: 'auto' }, needsSelection: true });

// A native side that answers a plain start of `tool`.
export function nativeFor(tool: ClientTool, inspected: Partial<Inspection> = {}, status: Partial<TemplateStatus> = {}): FakeNative {
  return installFakeNative()
    .answer('inspect', inspection(tool, inspected))
    .answer('check', templateStatus(tool, status))
    .answer('preview', (args: Record<string, unknown>) => `# preview ${String(args.baseUrl)} ${String(args.model)}`)
    .answer('incoming', null)
    .answer('models', [])
    .fail('quota', '暂时无法获取额度。');
}

export function frameFor(tool: ClientTool, forms = new FormStore()): Frame {
  return { tool, selectTool: vi.fn(), forms, appearance: 'system', setAppearance: vi.fn(), tabFocus: { current: false } };
}

// Renders the view and waits for its start-up to end (the second window request).
export async function renderView(tool: ClientTool, fake: FakeNative, frame = frameFor(tool), first?: FirstInspection) {
  const view = render(createElement(ToolConfigView, { tool, client: createToolClient(tool), frame, first }));
  await waitFor(() => expect(fake.count('plugin:window|show')).toBe(2));
  return { ...view, frame };
}
