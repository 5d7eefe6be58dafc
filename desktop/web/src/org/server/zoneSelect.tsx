// Stand-in for the shared time zone select until the availability views provide it.
export function ZoneSelect({ value, onChange, ...rest }: { value: string; onChange: (zone: string) => void; 'aria-label'?: string }) {
  return <input type="text" value={value} onChange={(e) => onChange(e.target.value)} {...rest} />;
}
