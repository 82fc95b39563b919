import { LuInfo } from 'react-icons/lu';
import { IconButton, Tooltip } from '../kit';

/** A small help button whose tooltip explains the thing beside it. */
export function InfoButton({ label, content }: { label: string; content: string }) {
  return (
    <Tooltip content={content}>
      <IconButton v="ghost" tone="neutral" size={1} className="context-info" aria-label={label} icon={<LuInfo size={13} />} />
    </Tooltip>
  );
}
