// The quick switches of the ChatGPT tab: speed and transport, each through the busy guard, and the channel
// switch itself (the provider segment asks for the official login first, `useOfficialLogin`). A switch
// writes at once, reloads the Inspection and says so on the status line.
import type { ToolClient } from '../client';
import { useLive } from '../live';
import type { ModelChannel, Speed } from '../types';
import type { ToolForm } from './useToolForm';
import type { ToolGuard } from './useToolGuard';

export const SWITCHED = '切换成功，新对话生效';
const NEEDS_API_CONFIG = '请先完成 API 密钥配置。';

export interface QuickSwitches {
  chooseSpeed: (speed: Speed) => Promise<void>;
  chooseTransport: (supportsWebsockets: boolean) => Promise<void>;
  // The channel switch, inside a guarded action; false when it did not happen.
  switchChannel: (channel: ModelChannel) => Promise<boolean>;
}

export function useQuickSwitches(
  client: ToolClient,
  { guard, setNotice }: Pick<ToolGuard, 'guard' | 'setNotice'>,
  form: Pick<ToolForm, 'patch' | 'reload' | 'latest'>,
): QuickSwitches {
  const live = useLive();
  const switched = () => setNotice({ kind: 'success', text: SWITCHED });

  return {
    chooseSpeed: (speed) =>
      guard(async () => {
        await client.switchSpeed(speed);
        await form.reload();
        if (!live.current) return;
        form.patch({ speed });
        switched();
      }),
    chooseTransport: (supportsWebsockets) =>
      guard(async () => {
        await client.switchTransport(supportsWebsockets);
        await form.reload();
        if (live.current) switched();
      }),
    switchChannel: async (channel) => {
      try {
        await client.switchChannel(channel);
      } catch (failure) {
        if (failure !== NEEDS_API_CONFIG) throw failure;
        if (!live.current) return false;
        const typed = form.latest().values.apiKey.trim() !== '';
        setNotice(typed ? { kind: 'info', text: '请点击一键配置' } : { kind: 'error', text: '请输入 API 密钥。' });
        return false;
      }
      if (!live.current) return false;
      form.patch({ channel });
      await form.reload();
      if (live.current) switched();
      return true;
    },
  };
}
