// "一键配置" and the configuration links of the ChatGPT and Claude Code tabs: both end in the same steps
// after a configuration (the key cleared and hidden, the success page, the Inspection and TemplateStatus
// asked again, a warning on the status line).
import { useState } from 'react';
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ApplyResult, ClientTool } from '../types';
import { keyToSend, mappingArgument } from './toolForm';
import { useLinkCheck } from './useLinkCheck';
import type { ToolForm } from './useToolForm';
import type { ToolGuard } from './useToolGuard';
import type { VersionMatch } from './useVersionMatch';

export interface Configure {
  configuring: boolean;
  configure: () => Promise<void>;
  // A pending configuration link for this tab, applied unless the view is busy (then after the action).
  linkCheck: () => Promise<void>;
}

// `onApplied`: what the view shows after a configuration, beside the form.
export function useConfigure(
  client: ToolClient,
  tool: ClientTool,
  { guard, whenIdle, setNotice }: Pick<ToolGuard, 'guard' | 'whenIdle' | 'setNotice'>,
  form: Pick<ToolForm, 'latest' | 'patch' | 'hideKey' | 'load'>,
  versions: Pick<VersionMatch, 'close' | 'recheck'>,
  onApplied: () => void,
): Configure {
  const codex = tool === 'codex';
  const [configuring, setConfiguring] = useState(false);
  const live = useLive();

  const afterConfigure = async (result: ApplyResult | null) => {
    form.patch({ apiKey: '' });
    form.hideKey();
    onApplied();
    versions.close();
    const next = await client.inspect();
    if (!live.current) return;
    form.load(next, true);
    await versions.recheck();
    if (!live.current) return;
    if (result?.warning) setNotice({ kind: 'error', text: result.warning });
  };

  const linkCheck = useLinkCheck(
    { guard, whenIdle },
    async () => {
      const result = await client.incoming(form.latest().values.keepOfficialLogin);
      if (result === null || result === undefined || !live.current) return;
      setNotice(null);
      await afterConfigure(result);
    },
    { options: { keepNotice: true } },
  );

  return {
    configuring,
    configure: () =>
      guard(async () => {
        const { values, storedKey } = form.latest();
        setConfiguring(true);
        let result: ApplyResult;
        try {
          result = await client.configure(
            { apiKey: keyToSend(values, storedKey), baseUrl: values.baseUrl, model: values.model },
            values.keepOfficialLogin,
            codex ? undefined : mappingArgument(values.mapping),
            values.channel ?? undefined,
            codex ? (values.speed ?? undefined) : undefined,
          );
        } finally {
          if (live.current) setConfiguring(false);
        }
        if (live.current) await afterConfigure(result);
      }),
    linkCheck,
  };
}
